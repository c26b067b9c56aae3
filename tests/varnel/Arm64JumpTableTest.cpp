// The jump-table analysis over AArch64 code, its instructions scripted (support/ScriptedArm64.h):
// no bound calculation after the index slice, so an index the slice leaves unbounded is read for
// 256 entries, and only a target outside code ends the scan.
#include "IndirectAnalyzer.h"
#include "support/CodeCfg.h"
#include "support/ScriptedArm64.h"
#include "support/TreeBuilders.h"

#include "entryIDs.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Travex;
using namespace TreeBuilders;
using Testing::ScriptedArm64;

namespace {

typedef IndirectControlFlowAnalyzer::EdgeList EdgeList;
typedef ScriptedArm64::Insn Insn;

const Address kJump = 0x1014;
const Address kTargets = 0x1100; // the adr base the entries are scaled from
const Address kTable = 0x3000;
const unsigned kTargetWords = 256;
/** An entry that leads into the table itself: data, not code. */
const std::uint16_t kToData = (kTable - kTargets) / 4;

AbsRegion R(MachRegister r) { return AbsRegion(Absloc(r)); }
const AbsRegion anyMemory((Absloc(std::uint64_t(0))));

// A switch as compilers write it, after the index was masked (the and stands for the code that
// would bound it only with the bound calculation's heuristics):
//   0x1000 and  x0, x5, #3
//   0x1004 adr  x1, 0x3000                 the table of halfwords
//   0x1008 ldrh w2, [x1, x0, lsl #1]
//   0x100c adr  x3, 0x1100
//   0x1010 add  x4, x3, w2, sxth #2
//   0x1014 br   x4
// Words from llvm-mc.
std::vector<Insn> switchCode(const char *loadText = "ldrh") {
    using S = ScriptedArm64;
    return {
        {0x1000, 0x924004a0, aarch64_op_and_log_imm, "and", {S::def(aarch64::x0), S::use(aarch64::x5)},
         {{aarch64::x0, {R(aarch64::x5)}, N(O::opAnd, {V(aarch64::x5), K(3)})}}},
        {0x1004, 0x1000ffe1, aarch64_op_adr, "adr", {S::def(aarch64::x1)},
         {{aarch64::x1, {}, N(O::opAdd, {V(aarch64::pc), K(kTable - 0x1004)})}}},
        {0x1008, 0x78607822, aarch64_op_ldrh_reg, loadText,
         {S::def(aarch64::w2), S::load(Brennac::u16, aarch64::x1, aarch64::x0, 2)},
         {{aarch64::x2, {R(aarch64::x1), R(aarch64::x0), anyMemory},
           N(O::opDeref, {N(O::opAdd, {V(aarch64::x1), N(O::opShl, {V(aarch64::x0), K(1)})})}, 16)}}},
        {0x100c, 0x100007a3, aarch64_op_adr, "adr", {S::def(aarch64::x3)},
         {{aarch64::x3, {}, N(O::opAdd, {V(aarch64::pc), K(kTargets - 0x100c)})}}},
        {0x1010, 0x8b22a864, aarch64_op_add_addsub_ext, "add",
         {S::def(aarch64::x4), S::use(aarch64::x3), S::use(aarch64::w2)},
         {{aarch64::x4, {R(aarch64::x3), R(aarch64::x2)},
           N(O::opAdd, {V(aarch64::x3), N(O::opShl, {V(aarch64::x2), K(2)})})}}},
        {kJump, 0xd61f0080, aarch64_op_br, "br", {S::use(aarch64::x4)},
         {{aarch64::pc, {R(aarch64::x4)}, V(aarch64::x4)}}},
    };
}

Insn *at(std::vector<Insn> &code, Address a) {
    for (Insn &i : code)
        if (i.at == a)
            return &i;
    return nullptr;
}

/** The function: a guard block of the instructions below 0x1000 when there are any (its
 *  conditional branch goes to kTargets or falls into the switch), the switch's block, then
 *  kTargetWords words of ret at kTargets, and the table at kTable. */
struct Program {
    Program(const std::vector<Insn> &code, const std::vector<std::uint16_t> &entries)
        : script(code), cfg(blocks(code), Arch_aarch64, kTable, table(entries)) {
        if (cfg.blocks.size() == 2)
            return;
        cfg.edge(0, 1, Varnel::COND_NOT_TAKEN);
        cfg.edge(0, 2, Varnel::COND_TAKEN);
    }

    Varnel::Block *jumpBlock() const { return cfg.blocks[cfg.blocks.size() - 2]; }

    static std::vector<Testing::CodeCfg::BlockCode> blocks(const std::vector<Insn> &code) {
        Testing::CodeCfg::BlockCode guard{code.front().at, {}}, jump{0x1000, {}}, targets{kTargets, {}};
        for (const Insn &i : code)
            (i.at < 0x1000 ? guard : jump).insns.push_back(ScriptedArm64::bytes(i.word));
        for (unsigned k = 0; k < kTargetWords; ++k)
            targets.insns.push_back(ScriptedArm64::bytes(0xd65f03c0));
        if (guard.insns.empty())
            return {jump, targets};
        return {guard, jump, targets};
    }
    static std::vector<unsigned char> table(const std::vector<std::uint16_t> &entries) {
        std::vector<unsigned char> t;
        for (std::uint16_t e : entries) {
            t.push_back(static_cast<unsigned char>(e));
            t.push_back(static_cast<unsigned char>(e >> 8));
        }
        return t;
    }

    ScriptedArm64 script;
    Testing::CodeCfg cfg;
};

Address target(std::int64_t entry) { return kTargets + 4 * entry; }

TEST(Arm64JumpTable, AnUnboundedIndexIsReadFor256EntriesUntilATargetLeavesTheCode) {
    // Entry i is (37 i) mod 128: each of 128 targets twice, out of order. Entries past 255
    // lead to a target no other entry names.
    std::vector<std::uint16_t> full(300, 200);
    for (unsigned i = 0; i < 256; ++i)
        full[i] = (37 * i) % 128;
    std::vector<Address> all;
    for (unsigned k = 0; k < 128; ++k)
        all.push_back(target(k));
    std::vector<std::uint16_t> dataAtFive(full.begin(), full.begin() + 5);
    dataAtFive.push_back(kToData);
    dataAtFive.push_back(1);

    struct {
        const char *what;
        const char *loadText;
        std::vector<std::uint16_t> entries;
        std::vector<Address> want;
    } rows[] = {
        {"256 entries, each target once, ascending (the and's 0 to 3 is not used)", "ldrh", full, all},
        {"the sixth entry leads into the table: the first five stay", "ldrh", dataAtFive,
         {target(0), target(20), target(37), target(74), target(111)}},
        {"a load whose text has no movz reads its entries sign-extended", "ldrh", {0x10, 0xfff0, kToData},
         {target(-16), target(0x10)}},
        {"a load whose text has movz reads them zero-extended (0xfff0 leaves the code)", "movz",
         {0x10, 0xfff0, kToData}, {target(0x10)}},
    };
    // The load's text decides the extension, whatever the architecture: AArch64's own loads
    // print no movz, so their entries are read sign-extended, as the sxth of the add reads them.
    for (auto &row : rows) {
        Program p(switchCode(row.loadText), row.entries);
        IndirectControlFlowAnalyzer a(p.cfg.func, p.jumpBlock());
        EdgeList out{{0x9999, Varnel::CALL}};
        ASSERT_TRUE(a.NewJumpTableAnalysis(out)) << row.what;
        EdgeList want{{0x9999, Varnel::CALL}};
        for (Address t : row.want)
            want.emplace_back(t, Varnel::INDIRECT);
        EXPECT_EQ(out, want) << row.what;
    }
}

TEST(Arm64JumpTable, ABoundTheIndexSliceFindsIsRead) {
    // cmp x0, #3; b.hi 0x1100 before the switch, whose and now writes x6: the index slice bounds
    // x0 to 0..3 by the branch (AArch64 skips only the calculation after the slice).
    using S = ScriptedArm64;
    std::vector<Insn> code = switchCode();
    *at(code, 0x1000) = Insn{0x1000, 0x924004a6, aarch64_op_and_log_imm, "and",
                             {S::def(aarch64::x6), S::use(aarch64::x5)},
                             {{aarch64::x6, {R(aarch64::x5)}, N(O::opAnd, {V(aarch64::x5), K(3)})}}};
    const AST::Ptr x0Minus3 = N(O::opAdd, {V(aarch64::x0), K(~std::uint64_t(2))});
    const AST::Ptr higher = N(O::opAnd, {V(aarch64::c), N(O::opInvert, {V(aarch64::z)})});
    code.insert(code.begin(),
                {{0x0ff8, 0xf1000c1f, aarch64_op_cmp_subs_addsub_imm, "cmp", {S::use(aarch64::x0)},
                  {{aarch64::z, {R(aarch64::x0)}, N(O::opEqZero, {x0Minus3})},
                   {aarch64::c, {R(aarch64::x0)}, nullptr}}},
                 {0x0ffc, 0x54000828, aarch64_op_b_cond, "b.hi", {},
                  {{aarch64::pc, {R(aarch64::z), R(aarch64::c)}, N(O::opIf, {higher, K(kTargets), K(0x1000)})}}}});
    std::vector<std::uint16_t> entries;
    for (unsigned i = 0; i < 256; ++i)
        entries.push_back(i);
    Program p(code, entries);
    IndirectControlFlowAnalyzer a(p.cfg.func, p.jumpBlock());
    EdgeList out;
    ASSERT_TRUE(a.NewJumpTableAnalysis(out));
    EXPECT_EQ(out, (EdgeList{{target(0), Varnel::INDIRECT},
                             {target(1), Varnel::INDIRECT},
                             {target(2), Varnel::INDIRECT},
                             {target(3), Varnel::INDIRECT}}));
}

TEST(Arm64JumpTable, WithoutATableTheCallersVectorStaysAsItWas) {
    struct {
        const char *what;
        std::function<void(std::vector<Insn> &)> change;
        std::vector<std::uint16_t> entries;
    } rows[] = {
        {"the add forming the target has no tree",
         [](std::vector<Insn> &c) { at(c, 0x1010)->assignments[0].tree.reset(); }, {1, 2}},
        {"the jump gives no assignment", [](std::vector<Insn> &c) { at(c, kJump)->assignments.clear(); }, {1, 2}},
        {"the jump goes through a register no table feeds",
         [](std::vector<Insn> &c) {
             *at(c, kJump) = Insn{kJump, 0xd61f00a0, aarch64_op_br, "br", {ScriptedArm64::use(aarch64::x5)},
                                  {{aarch64::pc, {R(aarch64::x5)}, V(aarch64::x5)}}};
         },
         {1, 2}},
        {"the first entry leads out of the code", [](std::vector<Insn> &) {}, {kToData, 1}},
    };
    for (auto &row : rows) {
        std::vector<Insn> code = switchCode();
        row.change(code);
        Program p(code, row.entries);
        IndirectControlFlowAnalyzer a(p.cfg.func, p.jumpBlock());
        EdgeList out{{0x1234, Varnel::DIRECT}};
        EXPECT_FALSE(a.NewJumpTableAnalysis(out)) << row.what;
        EXPECT_EQ(out, (EdgeList{{0x1234, Varnel::DIRECT}})) << row.what;
    }
}

} // namespace
