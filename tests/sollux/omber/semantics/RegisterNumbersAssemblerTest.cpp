// Register numbers of the built-in dictionaries against an assembler's encodings.
//
// For every dictionary name with an assembler spelling, one instruction naming that register is
// assembled with llvm-mc, and the register field of the encoding must equal the dictionary's
// number for it. Names without a spelling are listed on purpose; any other name fails.
#include "omber/semantics/Registers.h"

#include "../util/ExternalProgram.h"
#include "Assembler.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using SemanticsHarness::findAssembler;

// What the dictionary says a register field must hold.
enum class Number { Minor, Offset, Field };

std::uint32_t expectedNumber(const RegisterDescriptor &reg, Number number) {
    switch (number) {
    case Number::Minor:
        return reg.get_minor();
    case Number::Offset:
        return reg.get_offset();
    case Number::Field:
        return reg.get_offset() / 4;
    }
    return ~0u;
}

typedef std::function<bool(const std::string &)> NameMatch;

// A name made of one of the stems and a decimal number.
NameMatch numbered(const std::vector<std::string> &stems) {
    return [stems](const std::string &name) {
        for (const std::string &stem : stems) {
            if (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 &&
                name.find_first_not_of("0123456789", stem.size()) == std::string::npos)
                return true;
        }
        return false;
    };
}

NameMatch oneOf(const std::vector<std::string> &names) {
    return [names](const std::string &name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
}

// "cr" k "*4+" and the bit's name, k from 0 to 7.
bool conditionBit(const std::string &name) {
    return name.size() == 8 && name.compare(0, 2, "cr") == 0 && name[2] >= '0' && name[2] <= '7' &&
           oneOf({"*4+lt", "*4+gt", "*4+eq", "*4+so"})(name.substr(3));
}

struct Spelling {
    NameMatch names;           // the dictionary names it covers
    const char *instruction;   // "{}" stands for the name, "{#}" for its trailing number
    Number number;
    std::function<std::uint32_t(std::uint32_t)> field; // register field of the encoded word
};

struct Architecture {
    const char *triple;
    const RegisterDictionary *dictionary;
    bool bigEndian;
    std::vector<Spelling> spellings;
    NameMatch unspelled; // names the assembler has no numbered spelling for
};

std::uint32_t bits(std::uint32_t word, unsigned shift, unsigned width) {
    return (word >> shift) & ((1u << width) - 1);
}

// The 10-bit special-purpose and time-base register fields store their two halves swapped.
std::uint32_t splitField(std::uint32_t word) { return bits(word, 16, 5) | bits(word, 11, 5) << 5; }

const Architecture architectures[] = {
    {"aarch64",
     RegisterDictionary::dictionary_armv8(),
     false,
     {{numbered({"x", "w", "q", "d", "s", "h", "b"}), "ldr {}, [x1]", Number::Minor,
       [](std::uint32_t w) { return bits(w, 0, 5); }}},
     // The upper SIMD halves have no name of their own; the stack pointer is encoded as 31 but
     // has a class of its own here; the others are not operands.
     [](const std::string &name) {
         return numbered({"hq"})(name) || oneOf({"sp", "wsp", "pc", "pstate", "n", "z", "c", "v"})(name);
     }},
    {"powerpc",
     RegisterDictionary::dictionary_powerpc(),
     true,
     {{numbered({"r"}), "lwz %{}, 0(%r1)", Number::Minor, [](std::uint32_t w) { return bits(w, 21, 5); }},
      {numbered({"f"}), "lfd %{}, 0(%r1)", Number::Minor, [](std::uint32_t w) { return bits(w, 21, 5); }},
      // The condition register is one storage area: its fields and bits are numbered by
      // offset. This compares the numbers, not which end of the area bit 0 is.
      {oneOf({"cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7"}), "cmpw %{}, %r3, %r4", Number::Field,
       [](std::uint32_t w) { return bits(w, 23, 3); }},
      {conditionBit, "crset {}", Number::Offset,
       [](std::uint32_t w) { return bits(w, 21, 5); }},
      {numbered({"spr"}), "mfspr %r3, {#}", Number::Minor, splitField},
      {oneOf({"lr", "xer", "ctr", "dsisr", "dar", "dec"}), "mf{} %r3", Number::Minor, splitField},
      {numbered({"tbr"}), "mftb %r3, {#}", Number::Minor, splitField},
      {oneOf({"tbl"}), "mftb %r3", Number::Minor, splitField},
      {oneOf({"tbu"}), "mftbu %r3", Number::Minor, splitField}},
     // Moved by instructions of their own, without a register number in the encoding; the
     // version register has a class of its own here.
     oneOf({"msr", "fpscr", "cr", "iar", "pvr"})},
};

struct Probe {
    std::string name;
    std::string instruction;
    std::uint32_t expected;
    const Spelling *spelling;
};

std::string fill(std::string text, const std::string &name) {
    const std::string number = name.substr(std::min(name.find_first_of("0123456789"), name.size()));
    for (const auto &hole : {std::make_pair(std::string("{}"), name),
                             std::make_pair(std::string("{#}"), number)}) {
        for (std::size_t at; (at = text.find(hole.first)) != std::string::npos;)
            text.replace(at, hole.first.size(), hole.second);
    }
    return text;
}

// Runs the assembler over the lines and returns the encoded words in order.
std::vector<std::uint32_t> assemble(const std::string &tool, const Architecture &arch,
                                    const std::vector<Probe> &probes, std::string &output) {
    std::string source;
    for (const Probe &probe : probes)
        source += probe.instruction + "\n";
    // The lines go in on standard input; the assembler's complaints reach the test's own
    // standard error.
    output = TestSupport::runProgram(
                 {tool, "-triple=" + std::string(arch.triple), "-show-encoding"}, source)
                 .output;
    std::vector<std::uint32_t> words;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const std::string::size_type at = line.find("encoding: [");
        unsigned byte[4];
        if (at == std::string::npos ||
            std::sscanf(line.c_str() + at, "encoding: [0x%x,0x%x,0x%x,0x%x]", &byte[0], &byte[1],
                        &byte[2], &byte[3]) != 4)
            continue;
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i)
            word = word << 8 | (byte[arch.bigEndian ? i : 3 - i] & 0xff);
        words.push_back(word);
    }
    return words;
}

void PrintTo(const Architecture *arch, std::ostream *out) { *out << arch->triple; }

class RegisterNumbers : public ::testing::TestWithParam<const Architecture *> {};

TEST_P(RegisterNumbers, MatchTheAssemblersEncodings) {
    const Architecture &arch = *GetParam();
    const std::string tool = findAssembler();
    if (tool.empty())
        GTEST_SKIP() << "llvm-mc (or llvm-mc-14) is not on PATH; install it with scripts/bootstrap";

    std::vector<Probe> probes;
    for (const auto &entry : arch.dictionary->get_registers()) {
        const Spelling *found = nullptr;
        for (const Spelling &spelling : arch.spellings) {
            if (spelling.names(entry.first))
                found = &spelling;
        }
        if (!found) {
            EXPECT_TRUE(arch.unspelled(entry.first))
                << entry.first << " has neither a spelling nor a place among the unspelled";
            continue;
        }
        probes.push_back({entry.first, fill(found->instruction, entry.first),
                          expectedNumber(entry.second, found->number), found});
    }
    ASSERT_FALSE(probes.empty());

    std::string output;
    const std::vector<std::uint32_t> words = assemble(tool, arch, probes, output);
    ASSERT_EQ(words.size(), probes.size()) << "the assembler did not encode every line:\n"
                                           << output.substr(0, 4000);
    for (std::size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(probes[i].spelling->field(words[i]), probes[i].expected)
            << probes[i].name << " as \"" << probes[i].instruction << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltInDictionaries, RegisterNumbers,
                         ::testing::Values(&architectures[0], &architectures[1]),
                         [](const ::testing::TestParamInfo<const Architecture *> &info) {
                             return std::string(info.param->triple);
                         });

} // namespace
