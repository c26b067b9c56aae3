// Conversion of AArch64 and PowerPC register descriptors to abstract locations: the three
// tables, every name of the two dictionaries, and the texts of the descriptors that cannot be
// converted.
#include "SymEvalTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <map>
#include <string>
#include <vector>

namespace {

using Travex::Absloc;

// Turns register descriptors into abstract locations and compares the names of the registers
// found. The architecture chosen here selects both the register state that does the conversion and
// the prefix of the expected name. Tables of hand-picked descriptors and loops over whole
// dictionaries share one path: convert, reduce the location to a name or to a text saying why it
// has none, compare. Descriptors that must be refused run in death tests instead, which match what
// the ending process prints.
enum Arch { ARM64, PPC32, PPC64 };

// Whatever is neither ARM64 nor PPC32 gets the ppc64 prefix, so a new architecture needs its own
// branch here and a case in convert().
const char *prefix(Arch arch) {
    return arch == ARM64 ? "aarch64::" : arch == PPC32 ? "ppc32::" : "ppc64::";
}

// Builds a new register state for each call, so no conversion depends on an earlier one. Both
// PowerPC variants use the same dictionary and differ only in the state class. An architecture
// without a case would leave the state null at the final call.
Absloc convert(Arch arch, const RegisterDescriptor &desc) {
    BS::SValuePtr proto = SE::SValue::instance(64, 0);
    SE::RegisterStateASTPtr state;
    switch (arch) {
    case ARM64:
        state = SE::RegisterStateASTARM64::instance(proto, RegisterDictionary::dictionary_armv8());
        break;
    case PPC32:
        state = SE::RegisterStateASTPPC32::instance(proto, RegisterDictionary::dictionary_powerpc());
        break;
    case PPC64:
        state = SE::RegisterStateASTPPC64::instance(proto, RegisterDictionary::dictionary_powerpc());
        break;
    }
    return state->convert(desc);
}

/** The register's name when @p loc is exactly the location of one register. */
std::string registerOf(const Absloc &loc) {
    // A pure register location leaves its other parts at their unset values: -1 for offset and
    // region, no function, and an address with all 64 bits set. The text returned otherwise
    // matches no expected name, so the failed comparison shows the reason.
    if (loc.type() != Absloc::Register || loc.off() != -1 || loc.region() != -1 || loc.func() ||
        loc.addr() != ~std::uint64_t(0))
        return "not a register location: " + loc.format();
    if (!loc.reg().isValid())
        return "unknown register " + std::to_string(loc.reg().val());
    return loc.reg().name();
}

// The descriptor's numbers are major, minor, bit offset and width, in that order.
struct ConversionCase {
    RegisterDescriptor desc;
    const char *reg; // without the architecture's prefix
};

void expectTable(Arch arch, const std::vector<ConversionCase> &table) {
    for (const ConversionCase &c : table)
        EXPECT_EQ(registerOf(convert(arch, c.desc)), std::string(prefix(arch)) + c.reg)
            << "{" << c.desc.get_major() << "," << c.desc.get_minor() << ","
            << c.desc.get_offset() << "," << c.desc.get_nbits() << "}";
}

// For general registers a width of 32 selects the w name, while 8, 16 and 64 give x. For vectors
// the width selects the letter, except that 64 bits at offset 64 are the high half, hq3; the same
// width at offset 32 is still d3.
TEST(RegisterConversion, Arm64Table) {
    expectTable(ARM64, {
                           {{0, 31, 0, 64}, "xzr"},
                           {{0, 31, 0, 32}, "wzr"},
                           {{0, 31, 0, 16}, "xzr"},
                           {{0, 0, 0, 64}, "x0"},
                           {{0, 5, 0, 32}, "w5"},
                           {{0, 30, 0, 64}, "x30"},
                           {{0, 30, 0, 32}, "w30"},
                           {{0, 7, 0, 8}, "x7"},
                           {{1, 3, 0, 8}, "b3"},
                           {{1, 3, 0, 16}, "h3"},
                           {{1, 3, 0, 32}, "s3"},
                           {{1, 3, 0, 64}, "d3"},
                           {{1, 3, 64, 64}, "hq3"},
                           {{1, 3, 32, 64}, "d3"},
                           {{1, 31, 0, 128}, "q31"},
                           {{1, 0, 64, 128}, "q0"},
                           {{2, 0, 28, 1}, "v"},
                           {{2, 0, 29, 1}, "c"},
                           {{2, 0, 30, 1}, "z"},
                           {{2, 0, 31, 1}, "n"},
                           {{3, 0, 0, 64}, "pc"},
                           {{3, 5, 8, 8}, "pc"},
                           {{4, 0, 0, 32}, "wsp"},
                           {{4, 0, 0, 64}, "sp"},
                       });
}

// Within cr, the offset divided by four gives the field and the remainder the bit: offset 10 with
// width 1 is field 2, bit 2, hence cr2e. A four-bit piece at offset 6 counts as cr1, since 6 / 4
// is 1.
const std::vector<ConversionCase> powerpcTable = {
    {{1, 0, 0, 32}, "r0"},     {{1, 7, 0, 64}, "r7"},     {{1, 31, 0, 32}, "r31"},
    {{2, 0, 0, 64}, "fpr0"},   {{2, 31, 0, 64}, "fpr31"}, {{3, 0, 0, 32}, "cr"},
    {{3, 0, 0, 4}, "cr0"},     {{3, 0, 4, 4}, "cr1"},     {{3, 0, 6, 4}, "cr1"},
    {{3, 0, 28, 4}, "cr7"},    {{3, 0, 0, 1}, "cr0l"},    {{3, 0, 5, 1}, "cr1g"},
    {{3, 0, 10, 1}, "cr2e"},   {{3, 0, 31, 1}, "cr7s"},   {{5, 1, 0, 32}, "xer"},
    {{5, 8, 0, 32}, "lr"},     {{5, 9, 0, 32}, "ctr"},    {{5, 18, 0, 32}, "dsisr"},
    {{5, 19, 0, 32}, "dar"},   {{5, 22, 0, 32}, "dec"},   {{7, 0, 0, 32}, "msr"},
    {{9, 0, 0, 32}, "pc"},     {{10, 0, 0, 32}, "pvr"},
};

TEST(RegisterConversion, Ppc32Table) { expectTable(PPC32, powerpcTable); }

TEST(RegisterConversion, Ppc64Table) { expectTable(PPC64, powerpcTable); }

// Every name of the dictionaries converts to the register of that name, so the dictionaries
// and the register families agree on the numbering.
TEST(RegisterConversion, EveryArmv8NameConvertsToItsRegister) {
    for (const auto &entry : RegisterDictionary::dictionary_armv8()->get_registers()) {
        if (entry.first == "pstate")
            continue; // the whole processor state has no location
        EXPECT_EQ(registerOf(convert(ARM64, entry.second)), "aarch64::" + entry.first);
    }
}

/** The register name a PowerPC dictionary name converts to, or empty when it cannot be. */
std::string powerpcRegisterName(const std::string &name, const RegisterDescriptor &desc) {
    // Keyed by what follows the first three characters: "cr0*4+lt" becomes "cr0l", while "cr0"
    // stays as it is.
    static const std::map<std::string, std::string> bitNames = {
        {"*4+lt", "l"}, {"*4+gt", "g"}, {"*4+eq", "e"}, {"*4+so", "s"}};
    // Keyed by the descriptor's minor number, not by name. Other special registers yield an empty
    // string, which makes the caller skip them.
    static const std::map<unsigned, std::string> specials = {
        {1, "xer"}, {8, "lr"}, {9, "ctr"}, {18, "dsisr"}, {19, "dar"}, {22, "dec"}};
    switch (desc.get_major()) {
    case powerpc_regclass_fpr:
        return "fpr" + name.substr(1);
    case powerpc_regclass_cr:
        if (name.size() > 3 && bitNames.count(name.substr(3)))
            return name.substr(0, 3) + bitNames.at(name.substr(3));
        return name;
    case powerpc_regclass_spr: {
        auto found = specials.find(desc.get_minor());
        return found == specials.end() ? std::string() : found->second;
    }
    case powerpc_regclass_iar:
        return "pc";
    // Converting these classes ends the process, as the death cases below expect, so the empty
    // name must keep them away from convert().
    case powerpc_regclass_fpscr:
    case powerpc_regclass_tbr:
        return std::string();
    default:
        return name;
    }
}

TEST(RegisterConversion, EveryPowerpcNameConvertsToItsRegister) {
    for (Arch arch : {PPC32, PPC64}) {
        for (const auto &entry : RegisterDictionary::dictionary_powerpc()->get_registers()) {
            std::string expected = powerpcRegisterName(entry.first, entry.second);
            if (expected.empty())
                continue;
            EXPECT_EQ(registerOf(convert(arch, entry.second)), prefix(arch) + expected)
                << entry.first;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Descriptors that cannot be converted

struct FailureCase {
    // Also becomes part of the test's name, so it must be unique in its table and use only
    // letters, digits and underscores.
    const char *what;
    RegisterDescriptor desc;
    // Used by EXPECT_DEATH as a regular expression on the standard error of the dying process.
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase.
void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.what; }

class Arm64ConversionDeath : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Arm64ConversionDeath, StopsWithItsText) {
    // This style runs the test binary afresh for the child process instead of continuing from a
    // bare fork, which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(convert(ARM64, GetParam().desc), GetParam().expected);
}

// Bit 27 lies just below the lowest flag that converts, v at bit 28.
INSTANTIATE_TEST_SUITE_P(
    Table, Arm64ConversionDeath,
    ::testing::Values(
        FailureCase{"vectorOf24Bits", {1, 0, 0, 24}, cAssertion("invalid size of RegisterDescriptor!")},
        FailureCase{"vectorOf256Bits", {1, 0, 0, 256}, cAssertion("invalid size of RegisterDescriptor!")},
        FailureCase{"wholePstate", {2, 0, 0, 32}, forbidden("No part of the PSTATE register other than NZCV should be used.")},
        FailureCase{"pstateBit27", {2, 0, 27, 1}, forbidden("No part of the PSTATE register other than NZCV should be used.")},
        FailureCase{"major5", {5, 0, 0, 64}, forbidden("Unexpected register major type.")}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.what); });

class PowerpcConversionDeath
    : public ::testing::TestWithParam<std::tuple<Arch, FailureCase>> {};

TEST_P(PowerpcConversionDeath, StopsWithItsText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(convert(std::get<0>(GetParam()), std::get<1>(GetParam()).desc),
                 std::get<1>(GetParam()).expected);
}

// Pairs each of the eight cases with both variants, giving 16 tests.
INSTANTIATE_TEST_SUITE_P(
    Table, PowerpcConversionDeath,
    ::testing::Combine(
        ::testing::Values(PPC32, PPC64),
        ::testing::Values(
            FailureCase{"crOf8Bits", {3, 0, 0, 8}, cAssertion("bad cr register size")},
            FailureCase{"fpscr", {4, 0, 0, 32}, cAssertion("not implemented register class fpscr")},
            FailureCase{"spr268", {5, 268, 0, 32}, cAssertion("not implemented special register")},
            FailureCase{"spr0", {5, 0, 0, 32}, cAssertion("not implemented special register")},
            FailureCase{"tbr", {6, 268, 0, 32}, cAssertion("not implemented regclass tbr")},
            FailureCase{"sr", {powerpc_regclass_sr, 0, 0, 32}, cAssertion("not implemented regclass sr")},
            FailureCase{"major0", {0, 0, 0, 32}, forbidden("Unexpected register major type.")},
            FailureCase{"major11", {11, 0, 0, 32}, forbidden("Unexpected register major type.")})),
    [](const ::testing::TestParamInfo<std::tuple<Arch, FailureCase>> &info) {
        // Each case occurs once per variant, so the variant must be in the name to keep names
        // unique. prefix() would not do, because its colons are not allowed in test names.
        return std::string(std::get<0>(info.param) == PPC32 ? "ppc32_" : "ppc64_") +
               std::get<1>(info.param).what;
    });

} // namespace
