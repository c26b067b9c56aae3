// The PowerPC logical, shift and rotate processors against unicorn: fixtures with the telling
// values first, then random words of every form over random states. rldicr is left out: it is
// modelled as a 32-bit rotate without its mask.
#include "DispatcherPowerpcComparison.h"

#include "omber/semantics/InstructionEnumsPowerpc.h"

namespace {

using namespace PpcTest;
using namespace omber::BinaryAnalysis;

const std::uint32_t SO = 0x80000000, CA = caBit;

TEST(DispatcherPowerpcLogical, LogicalFixtures) {
    runFixtures({
        {"and 3, 4, 5", {{4, 0xff00ff00}, {5, 0x0ff00ff0}}, SO, 0},
        {"and. 3, 4, 5", {{4, 0xff00ff00}, {5, 0x00ff00ff}}, SO, 0},
        {"and. 3, 4, 5", {{4, 0x80000001}, {5, 0x80000000}}, 0, 0xffffffff},
        {"andc. 3, 4, 5", {{4, 0xffffffff}, {5, 0x0000ffff}}, 0, 0},
        {"or. 3, 4, 5", {{4, 0}, {5, 0}}, SO, 0x12345678},
        {"orc 3, 4, 5", {{4, 0x1}, {5, 0xffffff00}}, 0, 0},
        {"nor 3, 4, 4", {{4, 0x12345678}}, 0, 0},
        {"xor. 3, 4, 4", {{4, 0x12345678}}, 0, 0},
        {"andi. 3, 4, 0x8001", {{4, 0xffffffff}}, SO, 0},
        {"andi. 3, 4, 0", {{4, 0xffffffff}}, 0, 0},
        {"andis. 3, 4, 0x8000", {{4, 0x80000000}}, 0, 0},
        {"andis. 3, 4, 0xffff", {{4, 0x0000ffff}}, SO, 0},
        {"ori 3, 4, 0xffff", {{4, 0x12340000}}, 0, 0},
        {"oris 3, 4, 0xffff", {{4, 0x1234}}, 0, 0},
        {"xori 3, 4, 0x8000", {{4, 0xffffffff}}, 0, 0},
        {"xoris 3, 4, 0x8000", {{4, 0xffffffff}}, 0, 0},
    });
}

TEST(DispatcherPowerpcLogical, ShiftFixtures) {
    std::vector<Fixture> fixtures = {
        {"srawi 3, 4, 4", {{4, 0xfffffff1}}, 0, 0},  // -15: a 1 bit lost, CA
        {"srawi 3, 4, 4", {{4, 0xfffffff0}}, CA, 0}, // -16: nothing lost
        {"srawi 3, 4, 4", {{4, 0x7fffffff}}, CA, 0},
        {"srawi 3, 4, 0", {{4, 0xffffffff}}, CA, 0},
        {"srawi 3, 4, 31", {{4, 0x80000000}}, SO, 0},
    };
    // Every amount 0 to 63, then amounts with bits above bit 5 set.
    static const std::uint32_t amounts[] = {64, 65, 96, 0x100, 0x120, 0xffffffe0, 0xffffffff};
    std::vector<std::uint32_t> all;
    for (std::uint32_t n = 0; n < 64; ++n)
        all.push_back(n);
    all.insert(all.end(), std::begin(amounts), std::end(amounts));
    for (std::uint32_t n : all) {
        fixtures.push_back({"slw 3, 4, 5", {{4, 0x80000001}, {5, n}}, 0, 0});
        fixtures.push_back({"srw 3, 4, 5", {{4, 0x80000001}, {5, n}}, 0, 0});
    }
    runFixtures(fixtures);
}

TEST(DispatcherPowerpcLogical, RotateFixtures) {
    runFixtures({
        {"rlwinm 3, 4, 8, 0, 31", {{4, 0x12345678}}, 0, 0},   // a plain rotate
        {"rlwinm 3, 4, 0, 31, 31", {{4, 0xffffffff}}, 0, 0},  // mask 1
        {"rlwinm 3, 4, 0, 31, 0", {{4, 0xffffffff}}, 0, 0},   // wraps: 0x80000001
        {"rlwinm 3, 4, 0, 16, 31", {{4, 0x1234abcd}}, 0, 0},  // the low half
        {"rlwinm. 3, 4, 0, 16, 31", {{4, 0x12348000}}, SO, 0},
        {"rlwinm. 3, 4, 0, 16, 31", {{4, 0x12340000}}, 0, 0},
        {"rlwinm 3, 4, 2, 0, 29", {{4, 0x40000001}}, 0, 0},
        {"rlwinm 3, 4, 31, 5, 2", {{4, 0xdeadbeef}}, 0, 0},
        {"rlwimi 3, 4, 0, 24, 31", {{3, 0x11223344}, {4, 0xaabbccdd}}, 0, 0},
        {"rlwimi 3, 4, 8, 0, 7", {{3, 0x11223344}, {4, 0xaabbccdd}}, 0, 0},
        {"rlwimi 3, 4, 4, 28, 3", {{3, 0x11223344}, {4, 0xaabbccdd}}, 0, 0},
        {"rlwimi 3, 3, 16, 0, 15", {{3, 0x11223344}}, 0, 0},
    });
}

TEST(DispatcherPowerpcLogical, RandomWordsOfEveryForm) {
    runRandomWords({"and", "andc", "or", "orc", "nor", "xor", "slw", "srw", "srawi", "andi.",
                    "andis.", "ori", "oris", "xori", "xoris", "rlwinm", "rlwimi"},
                   2032, {});
}

// A rotate of r4 by 2 into r3 whose MB and ME are registers where asked.
void rotateWithBounds(int kind, bool mbIsRegister, bool meIsRegister) {
    using QvAsmBuild::integer;
    using QvAsmBuild::reg;
    QvAsmExpression *mb = mbIsRegister ? static_cast<QvAsmExpression *>(reg(r(5))) : integer(0, 32);
    QvAsmExpression *me = meIsRegister ? static_cast<QvAsmExpression *>(reg(r(6))) : integer(31, 32);
    QvAsmPowerpcInstruction insn(insnAddress, kind, {0x54, 0, 0, 0},
                                 {reg(r(3)), reg(r(4)), integer(2, 32), mb, me});
    Rig rig;
    rig.d->processInstruction(&insn);
}

// MB and ME must be integer constants; MB is looked at first.
TEST(DispatcherPowerpcLogicalDeathTest, RotateMaskBoundsMustBeConstants) {
    for (int kind : {int(powerpc_rlwinm), int(powerpc_rlwimi)}) {
        EXPECT_DEATH(rotateWithBounds(kind, true, false), "null pointer \\(mb\\)");
        EXPECT_DEATH(rotateWithBounds(kind, false, true), "null pointer \\(me\\)");
        EXPECT_DEATH(rotateWithBounds(kind, true, true), "null pointer \\(mb\\)");
    }
}

} // namespace
