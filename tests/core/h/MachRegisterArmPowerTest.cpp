// The AArch64 and PowerPC register families: names, sizes, architectures, and the consecutive
// numbering that the symbolic evaluation's descriptor conversion counts on.
#include "MachRegister.h"

#include <gtest/gtest.h>

#include <string>

using namespace Travex;

namespace {

TEST(MachRegisterArmPower, NamesSizesAndArchitectures) {
    // Sizes are in bytes. The general, link and count registers of PowerPC grow from 4 to 8 bytes
    // between the two architectures, while the floating-point registers have 8 bytes in the 32-bit
    // one too. Single condition flags, condition fields and their bits are listed as one byte.
    struct { MachRegister r; const char *name; unsigned size; Architecture arch; } cases[] = {
        {aarch64::x0, "aarch64::x0", 8, Arch_aarch64},     {aarch64::xzr, "aarch64::xzr", 8, Arch_aarch64},
        {aarch64::w30, "aarch64::w30", 4, Arch_aarch64},   {aarch64::wzr, "aarch64::wzr", 4, Arch_aarch64},
        {aarch64::b31, "aarch64::b31", 1, Arch_aarch64},   {aarch64::h0, "aarch64::h0", 2, Arch_aarch64},
        {aarch64::s9, "aarch64::s9", 4, Arch_aarch64},     {aarch64::d1, "aarch64::d1", 8, Arch_aarch64},
        {aarch64::hq2, "aarch64::hq2", 8, Arch_aarch64},   {aarch64::q31, "aarch64::q31", 16, Arch_aarch64},
        {aarch64::n, "aarch64::n", 1, Arch_aarch64},       {aarch64::v, "aarch64::v", 1, Arch_aarch64},
        {aarch64::pc, "aarch64::pc", 8, Arch_aarch64},     {aarch64::sp, "aarch64::sp", 8, Arch_aarch64},
        {aarch64::wsp, "aarch64::wsp", 4, Arch_aarch64},
        {ppc32::r31, "ppc32::r31", 4, Arch_ppc32},         {ppc64::r31, "ppc64::r31", 8, Arch_ppc64},
        {ppc32::fpr3, "ppc32::fpr3", 8, Arch_ppc32},       {ppc64::cr, "ppc64::cr", 4, Arch_ppc64},
        {ppc32::cr7, "ppc32::cr7", 1, Arch_ppc32},         {ppc64::cr3e, "ppc64::cr3e", 1, Arch_ppc64},
        {ppc32::lr, "ppc32::lr", 4, Arch_ppc32},           {ppc64::ctr, "ppc64::ctr", 8, Arch_ppc64},
        {ppc32::msr, "ppc32::msr", 4, Arch_ppc32},         {ppc64::pc, "ppc64::pc", 8, Arch_ppc64},
        {ppc32::pvr, "ppc32::pvr", 4, Arch_ppc32},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(c.r.isValid()) << c.name;
        EXPECT_EQ(c.name, c.r.name());
        EXPECT_EQ(c.size, c.r.size()) << c.name;
        EXPECT_EQ(c.arch, c.r.getArchitecture()) << c.name;
    }
    // The architecture is part of the identity, so registers with the same short name must not
    // compare equal across architectures. Otherwise a map keyed by register would mix them up.
    EXPECT_NE(ppc32::r0, ppc64::r0);
    EXPECT_NE(aarch64::pc, ppc64::pc);
}

TEST(MachRegisterArmPower, FamiliesAreNumberedConsecutively) {
    // A descriptor's number is added to the family's first register.
    struct { MachRegister first; const char *prefix; unsigned count; } families[] = {
        {aarch64::x0, "aarch64::x", 31},    {aarch64::w0, "aarch64::w", 31},
        {aarch64::b0, "aarch64::b", 32},    {aarch64::h0, "aarch64::h", 32},
        {aarch64::s0, "aarch64::s", 32},    {aarch64::d0, "aarch64::d", 32},
        {aarch64::hq0, "aarch64::hq", 32},  {aarch64::q0, "aarch64::q", 32},
        {ppc32::r0, "ppc32::r", 32},        {ppc64::r0, "ppc64::r", 32},
        {ppc32::fpr0, "ppc32::fpr", 32},    {ppc64::fpr0, "ppc64::fpr", 32},
        {ppc32::cr0, "ppc32::cr", 8},       {ppc64::cr0, "ppc64::cr", 8},
    };
    // Adds n to the first register's value and checks the name that results, as w0 + 30 must be
    // w30. A gap or a swap in the numbering would turn a descriptor into a different register
    // without any error.
    for (const auto &f : families)
        for (unsigned n = 0; n < f.count; ++n)
            EXPECT_EQ(f.prefix + std::to_string(n),
                      MachRegister(f.first.val() + static_cast<std::int32_t>(n)).name());
    // Area 31 of the general-purpose registers is the zero register.
    EXPECT_EQ(aarch64::xzr.val(), aarch64::x0.val() + 31);
    // This is why the x and w families above count only 31 registers: place 31 exists, but its
    // name does not follow the prefix and number pattern.
    EXPECT_EQ(aarch64::wzr.val(), aarch64::w0.val() + 31);
    // Condition bits: less, greater, equal and summary overflow of each field in turn.
    const char *bits = "lges";
    // The two architectures have the same layout, so one loop serves both and only the prefix
    // differs.
    for (MachRegister first : {ppc32::cr0l, ppc64::cr0l}) {
        const std::string prefix = first == ppc32::cr0l ? "ppc32::cr" : "ppc64::cr";
        // Four bits belong to each field, so n / 4 is the field and n % 4 picks the letter. For n
        // = 14 that gives field 3 and letter 'e', the name cr3e.
        for (unsigned n = 0; n < 32; ++n)
            EXPECT_EQ(prefix + std::to_string(n / 4) + bits[n % 4],
                      MachRegister(first.val() + static_cast<std::int32_t>(n)).name());
        // Eight fields of four bits make 32, so the next value must be no register and not run on
        // into another family.
        EXPECT_FALSE(MachRegister(first.val() + 32).isValid());
    }
}

} // namespace
