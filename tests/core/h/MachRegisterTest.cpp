/*
 * Checks what a register's 32-bit identity says about it: name, size in bytes, architecture,
 * family and number within the family. Registers are taken from the named constants or computed by
 * adding to val(), and both ways must lead to the same identity. Values that belong to no register
 * have to come out invalid, with size 0 and a placeholder name, instead of as some neighbouring
 * register. The program counter and stack pointer are also looked up by architecture. The tests
 * share no state and can run in any order.
 */
#include "MachRegister.h"

#include <gtest/gtest.h>

using namespace Travex;

namespace {

TEST(MachRegister, NamesSizesAndArchitectures) {
    // The rows include sizes that are easy to get wrong: 10 bytes for an x87 register, 1024 for a
    // tile, 2 for a segment register and 1 for a high byte such as ah. Control registers have 8
    // bytes in x86-64 and 4 in x86.
    struct { MachRegister r; const char *name; unsigned size; Architecture arch; } cases[] = {
        {x86_64::rax, "x86_64::rax", 8, Arch_x86_64},   {x86_64::r15, "x86_64::r15", 8, Arch_x86_64},
        {x86_64::r9d, "x86_64::r9d", 4, Arch_x86_64},   {x86_64::r8w, "x86_64::r8w", 2, Arch_x86_64},
        {x86_64::sil, "x86_64::sil", 1, Arch_x86_64},   {x86_64::ah, "x86_64::ah", 1, Arch_x86_64},
        {x86_64::fs, "x86_64::fs", 2, Arch_x86_64},     {x86_64::rip, "x86_64::rip", 8, Arch_x86_64},
        {x86_64::st7, "x86_64::st7", 10, Arch_x86_64},  {x86_64::mm3, "x86_64::mm3", 8, Arch_x86_64},
        {x86_64::xmm31, "x86_64::xmm31", 16, Arch_x86_64}, {x86_64::ymm0, "x86_64::ymm0", 32, Arch_x86_64},
        {x86_64::zmm17, "x86_64::zmm17", 64, Arch_x86_64}, {x86_64::k7, "x86_64::k7", 8, Arch_x86_64},
        {x86_64::cr8, "x86_64::cr8", 8, Arch_x86_64},   {x86_64::dr7, "x86_64::dr7", 8, Arch_x86_64},
        {x86_64::eip, "x86_64::eip", 4, Arch_x86_64},   {x86_64::tmm7, "x86_64::tmm7", 1024, Arch_x86_64},
        {x86::eax, "x86::eax", 4, Arch_x86},            {x86::di, "x86::di", 2, Arch_x86},
        {x86::bh, "x86::bh", 1, Arch_x86},              {x86::eip, "x86::eip", 4, Arch_x86},
        {x86::xmm7, "x86::xmm7", 16, Arch_x86},         {x86::cr0, "x86::cr0", 4, Arch_x86},
        {x86::tr7, "x86::tr7", 4, Arch_x86},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(c.r.isValid()) << c.name;
        EXPECT_EQ(c.name, c.r.name());
        EXPECT_EQ(c.size, c.r.size()) << c.name;
        EXPECT_EQ(c.arch, c.r.getArchitecture()) << c.name;
    }
}

TEST(MachRegister, FamiliesAreNumberedConsecutively) {
    // The register n places after a family's first one is that identity plus n.
    struct { MachRegister first; const char *prefix; unsigned count; } families[] = {
        {x86_64::rax, "", 16}, {x86_64::xmm0, "x86_64::xmm", 32}, {x86_64::st0, "x86_64::st", 8},
        {x86_64::k0, "x86_64::k", 8}, {x86::xmm0, "x86::xmm", 8}, {x86_64::cr0, "x86_64::cr", 16},
        {x86_64::tmm0, "x86_64::tmm", 8},
    };
    for (const auto &f : families) {
        for (unsigned n = 0; n < f.count; ++n) {
            // Computes the identity by plain addition, the way code that starts from a hardware
            // register number would.
            MachRegister r(f.first.val() + static_cast<std::int32_t>(n));
            EXPECT_TRUE(r.isValid()) << f.first.name() << " + " << n;
            // The number and family must be recoverable from the sum: xmm0 + 17 gives number 17
            // and the family of xmm0.
            EXPECT_EQ(n, r.number());
            EXPECT_EQ(f.first.family(), r.family());
            // The helper must reach the same register as the addition does.
            EXPECT_EQ(r, MachRegister::inFamilyOf(f.first, n));
            // An empty prefix skips the name check, for families whose names do not end in the
            // number, as rcx and rdi do not.
            if (*f.prefix) {
                EXPECT_EQ(f.prefix + std::to_string(n), r.name());
            }
        }
        // The value just past the last register must be invalid, both by addition and through the
        // helper. With 8 registers from x86::xmm0, adding 8 must not give an xmm8.
        EXPECT_FALSE(MachRegister(f.first.val() + static_cast<std::int32_t>(f.count)).isValid());
        EXPECT_FALSE(MachRegister::inFamilyOf(f.first, f.count).isValid());
    }
    // General registers are numbered in the order of their hardware encoding and not by name, so
    // rdi is 7. The 32-bit names follow the same order, which puts r15d at 15.
    EXPECT_EQ(x86_64::rdi.val(), x86_64::rax.val() + 7);
    EXPECT_EQ(x86_64::r15d.val(), x86_64::eax.val() + 15);
}

TEST(MachRegister, UnknownIdentities) {
    // Zero is the identity of a default register, and -1 covers negative values. Looking up a size
    // or name must work for these too, without a validity check beforehand.
    const std::int32_t ids[] = {0, 0x18ff0000, 0x14000008, 0x7f000000, -1};
    for (std::int32_t id : ids) {
        MachRegister r(id);
        EXPECT_FALSE(r.isValid()) << std::hex << id;
        EXPECT_EQ(0u, r.size()) << std::hex << id;
        EXPECT_EQ("<no register>", r.name()) << std::hex << id;
    }
    EXPECT_EQ(MachRegister(), MachRegister(0));
    // Number 0 of a family would be its first register, but starting from an invalid register
    // there is no family, so the result stays invalid.
    EXPECT_FALSE(MachRegister::inFamilyOf(MachRegister(), 0).isValid());
}

TEST(MachRegister, OrderAndSpecialRegisters) {
    // The order follows the numbering: rax is 0 and rcx is 1.
    EXPECT_TRUE(x86_64::rax < x86_64::rcx);
    EXPECT_TRUE(x86_64::rax != x86::eax);
}

TEST(MachRegister, ProgramCounterAndStackPointerOfEveryArchitecture) {
    // On PowerPC the expected stack pointer is r1, a general register that holds this role by
    // convention.
    const struct {
        Architecture arch;
        MachRegister pc, sp;
        const char *pcName, *spName;
    } cases[] = {
        {Arch_x86, x86::eip, x86::esp, "x86::eip", "x86::esp"},
        {Arch_x86_64, x86_64::rip, x86_64::rsp, "x86_64::rip", "x86_64::rsp"},
        {Arch_aarch64, aarch64::pc, aarch64::sp, "aarch64::pc", "aarch64::sp"},
        {Arch_ppc32, ppc32::pc, ppc32::r1, "ppc32::pc", "ppc32::r1"},
        {Arch_ppc64, ppc64::pc, ppc64::r1, "ppc64::pc", "ppc64::r1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.pc, MachRegister::getPC(c.arch)) << c.pcName;
        EXPECT_EQ(c.sp, MachRegister::getStackPointer(c.arch)) << c.spName;
        // The name is checked apart from the identity, so a constant tied to the wrong name fails
        // here even when the comparison above holds.
        EXPECT_EQ(c.pcName, MachRegister::getPC(c.arch).name());
        EXPECT_EQ(c.spName, MachRegister::getStackPointer(c.arch).name());
        EXPECT_EQ(c.arch, MachRegister::getPC(c.arch).getArchitecture());
        EXPECT_EQ(c.arch, MachRegister::getStackPointer(c.arch).getArchitecture());
    }
    // Without an architecture the lookup gives the invalid register instead of falling back to
    // some default one.
    EXPECT_FALSE(MachRegister::getPC(Arch_none).isValid());
    EXPECT_FALSE(MachRegister::getStackPointer(Arch_none).isValid());
}

} // namespace
