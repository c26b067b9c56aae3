#include "GasRoundTrip.h"

#include "InstructionDecoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <cctype>

#include <unistd.h>

namespace X86Comparison {

namespace {

using namespace Travex;
using namespace Travex::Brennac;

// The toolkit's own spellings that the assembler takes in another form (the commented
// classes of the objdump comparison): the returns by their kind.
std::string forAssembler(std::string text) {
    for (const auto& r : {std::make_pair("ret near", "ret"), std::make_pair("ret far", "lret")})
        if (text.compare(0, std::strlen(r.first), r.first) == 0)
            text = r.second + text.substr(std::strlen(r.first));
    return text;
}

// The assembler's bytes after a wait (9B): the instruction after it.
std::string afterWait(const std::vector<unsigned char>& b, Architecture arch);

// Why the assembler's instruction may print another text without a fault of ours, or nullptr.
// bytes are the assembler's.
const char* listedDifference(const std::string& text, const std::string& back, const std::vector<unsigned char>& bytes,
                             Architecture arch) {
    // A displacement of zero prints as 0x0( and the assembler leaves it out.
    std::string withoutZero = text;
    for (size_t p; (p = withoutZero.find("0x0(")) != std::string::npos;)
        withoutZero.erase(p, 3);
    if (withoutZero != text && back == withoutZero)
        return "a base with a zero displacement prints 0x0(";
    const std::string mnemonic = text.substr(0, text.find(' '));
    // The x87 Intel names: fstsw, fstcw, fstenv, fsave, fclex and finit are the forms
    // without the wait, which the assembler spells fnstsw ... and assembles with a wait
    // before them.
    for (const char* n : {"fstsw", "fstcw", "fstenv", "fsave", "fclex", "finit"})
        if (mnemonic == n && !bytes.empty() && bytes[0] == 0x9B && afterWait(bytes, arch) == text)
            return "x87 Intel names: fstsw for fnstsw and the like";
    // The reversed x87 subtractions and divisions into st(i) (the register forms of DC and
    // DE): the AT&T spelling names them the other way round.
    static const char* const reversed[][2] = {{"fsub", "fsubr"}, {"fsubp", "fsubrp"}, {"fdiv", "fdivr"},
                                              {"fdivp", "fdivrp"}};
    const std::string operands = text.substr(mnemonic.size());
    const bool toStackRegister = bytes.size() == 2 && (bytes[0] == 0xDC || bytes[0] == 0xDE) && bytes[1] >= 0xC0;
    for (const auto& r : reversed)
        for (int k = 0; k < 2; ++k)
            if (toStackRegister && mnemonic == r[k] && back == r[1 - k] + operands)
                return "x87 Intel names of the reversed subtractions and divisions";
    return nullptr;
}

// Prefix words and their order aside, the text as the listing compares it.
std::string mnemonicOf(const std::string& text) {
    std::string t = text;
    for (const char* w : {"lock ", "rep ", "repe ", "repne "})
        if (t.compare(0, std::strlen(w), w) == 0)
            t = t.substr(std::strlen(w));
    return t.substr(0, t.find(' '));
}

std::vector<unsigned char> hexBytes(const std::string& s) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

// Where the swept instructions are placed when printed: a pc-relative target prints as its
// distance from the instruction (".+0x10"), which the assembler reads as the same target.
const std::uint64_t printedAt = 0x10000000;

std::string printed(const Instruction& i) {
    std::string text = i.format(printedAt);
    std::uint64_t target;
    for (const Operand& o : i.operands())
        if (i.relativeTarget(o, printedAt, target)) {
            char absolute[24], distance[24];
            std::snprintf(absolute, sizeof absolute, "0x%llx", static_cast<unsigned long long>(target));
            const std::int64_t d = i.getArch() == Arch_x86_64 ? static_cast<std::int64_t>(target - printedAt)
                                                               : static_cast<std::int32_t>(target - printedAt);
            std::snprintf(distance, sizeof distance, d < 0 ? ".-0x%llx" : ".+0x%llx",
                          static_cast<unsigned long long>(d < 0 ? -d : d));
            const size_t at = text.rfind(absolute);
            if (at != std::string::npos && at + std::strlen(absolute) == text.size())
                text.replace(at, std::strlen(absolute), distance);
        }
    return text;
}

std::string afterWait(const std::vector<unsigned char>& b, Architecture arch) {
    InstructionDecoder d(b.data() + 1, b.size() - 1, arch);
    const Instruction i = d.decode();
    return i.isValid() && i.size() == b.size() - 1 ? printed(i) : "(bad)";
}

} // namespace

bool roundTrip(const uint8_t* code, size_t size, bool mode64, RoundTripStats& stats) {
    const Architecture arch = mode64 ? Arch_x86_64 : Arch_x86;
    std::vector<std::string> texts;
    InstructionDecoder d(code, size, arch);
    for (size_t at = 0; at < size;) {
        // Decoded from the cursor, which never reads past the end of the code.
        const Instruction i = d.decode();
        if (!i.size())
            break;
        at += i.size();
        // Invalid bytes have no text.
        if (!i.isValid()) {
            ++stats.skipped;
            continue;
        }
        texts.push_back(printed(i));
    }
    char dir[] = "/tmp/travex-gas-XXXXXX";
    if (!mkdtemp(dir))
        return false;
    const std::string base = dir, source = base + "/in.s", listing = base + "/in.lst", object = base + "/in.o",
                      errors = base + "/errors";
    {
        std::ofstream s(source);
        s << (mode64 ? ".code64\n" : ".code32\n");
        for (const std::string& t : texts)
            s << forAssembler(t) << '\n';
    }
    const std::string cmd = std::string("as ") + (mode64 ? "--64" : "--32") + " -a='" + listing + "' -o '" + object +
                            "' '" + source + "' 2>'" + errors + "'";
    const int rc = std::system(cmd.c_str());
    (void)rc;
    // The assembler's bytes by source line (line 1 is the mode directive).
    std::map<size_t, std::string> bytes;
    {
        std::ifstream l(listing);
        std::string line;
        while (std::getline(l, line)) {
            // "   2 ???? 64488B04 <tab>text" and its continuations "   2      25280000": the line
            // number, the address (as wide as the object needs; blank when continued), then
            // the bytes, and the text after a tab.
            const size_t tab = line.find('\t');
            std::istringstream fields(line.substr(0, tab));
            std::vector<std::string> words;
            for (std::string w; fields >> w;)
                words.push_back(w);
            if (words.empty() || !std::isdigit(static_cast<unsigned char>(words[0][0])))
                continue;
            const size_t number = std::strtoul(words[0].c_str(), nullptr, 10);
            std::string hex;
            if (tab != std::string::npos ? words.size() >= 3 : words.size() == 2)
                hex = words.back();
            bool isHex = !hex.empty();
            for (char c : hex)
                isHex = isHex && std::isxdigit(static_cast<unsigned char>(c));
            if (isHex)
                bytes[number] += hex;
        }
    }
    std::map<size_t, std::string> refused;
    {
        std::ifstream e(errors);
        std::string line;
        const std::string prefix = source + ":";
        while (std::getline(e, line))
            if (line.compare(0, prefix.size(), prefix) == 0) {
                const size_t n = std::strtoul(line.c_str() + prefix.size(), nullptr, 10);
                if (line.find("Error:") != std::string::npos)
                    refused[n] = line.substr(line.find("Error:"));
            }
    }
    for (size_t k = 0; k < texts.size(); ++k) {
        const size_t lineNumber = k + 2;
        const std::string& text = texts[k];
        ++stats.instructions;
        std::string problem;
        auto r = refused.find(lineNumber);
        if (r != refused.end()) {
            // Every printed text must assemble.
            problem = "refused: " + r->second;
        } else {
            const std::vector<unsigned char> b = hexBytes(bytes[lineNumber]);
            InstructionDecoder again(b.data(), b.size(), arch);
            const Instruction i = again.decode();
            const std::string back = i.isValid() && i.size() == b.size() ? printed(i) : "(bad)";
            if (back == text) {
                ++stats.agreed;
                continue;
            }
            if (const char* why = listedDifference(text, back, b, arch)) {
                ++stats.listedByReason[why];
                continue;
            }
            problem = "assembles to " + bytes[lineNumber] + ", which prints " + back;
        }
        ++stats.failureCount;
        if (++stats.failuresByMnemonic[mnemonicOf(text)] <= 2 && stats.failures.size() < 80)
            stats.failures.push_back(std::string(mode64 ? "64-bit " : "32-bit ") + text + ": " + problem);
    }
    for (const std::string& f : {source, listing, object, errors})
        unlink(f.c_str());
    rmdir(dir);
    return true;
}

} // namespace X86Comparison
