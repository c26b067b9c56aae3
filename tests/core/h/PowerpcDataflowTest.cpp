// The dataflow core on 32-bit PowerPC words: the assignments the converter makes of each decoded
// form, the trees the evaluator gets for them from the PowerPC dispatcher, and a slice's trees
// with the values of their definitions substituted.
#include "AssignmentConverter.h"
#include "CFG.h"
#include "CodeSource.h"
#include "Graph.h"
#include "StackAnalysis.h"
#include "InstructionDecoder.h"
#include "SymEval.h"
#include "TrxAST.h"
#include "slicing.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace Travex;

namespace {

const std::uint64_t at = 0x1000;

std::vector<Assignment::Ptr> convert(std::uint32_t word, std::uint64_t addr = at) {
    const unsigned char bytes[] = {static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
                                   static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
    Brennac::InstructionDecoder d(bytes, sizeof bytes, Arch_ppc32);
    std::vector<Assignment::Ptr> out;
    AssignmentConverter(false, true).convert(d.decode(), addr, nullptr, nullptr, out);
    return out;
}

// Each assignment's text, then " = " and its expanded tree (or "fails").
std::vector<std::string> texts(const std::vector<Assignment::Ptr> &as) {
    std::vector<std::string> out;
    for (const Assignment::Ptr &a : as) {
        Sollux::SymEval::Result r = Sollux::SymEval::expand(a, false);
        out.push_back(a->format() + " = " + (r.second ? r.first->format() : std::string("fails")));
    }
    return out;
}

TEST(PowerpcDataflow, AssignmentsAndTreesOfTheDecodedForms) {
    const struct {
        const char *what;
        std::uint32_t word;
        std::vector<std::string> expected;
    } cases[] = {
        {"mflr 0", 0x7c0802a6, {
             "ppc32::r0@1000(ppc32::lr) = <V(ppc32::lr:1000)>"}},
        {"mtlr 0", 0x7c0803a6, {
             "ppc32::lr@1000(ppc32::r0) = <V(ppc32::r0:1000)>"}},
        {"lwz 0, 20(1)", 0x80010014, {
             "ppc32::r0@1000(ppc32::r1,S[0,20]) = <deref:32>(<extract:32>(<add>(<extract:32>(<V(ppc32::r1:1000)>,<0:64>,<32:64>,),<signExtend>(<20:16>,<32:64>,),),<0:64>,<32:64>,),<1:1>,)"}},
        {"lwzu 3, 4(4)", 0x84640004, {
             "ppc32::r3@1000(ppc32::r4,H[0x0]) = <deref:32>(<extract:32>(<add>(<extract:32>(<V(ppc32::r4:1000)>,<0:64>,<32:64>,),<signExtend>(<4:16>,<32:64>,),),<0:64>,<32:64>,),<1:1>,)",
             "ppc32::r4@1000(ppc32::r4,H[0x0]) = <extract:32>(<add>(<extract:32>(<V(ppc32::r4:1000)>,<0:64>,<32:64>,),<signExtend>(<4:16>,<32:64>,),),<0:64>,<32:64>,)"}},
        {"stw 0, 4(1)", 0x90010004, {
             "S[0,4]@1000(ppc32::r0,ppc32::r1) = <V(ppc32::r0:1000)>"}},
        {"stwu 1, -16(1)", 0x9421fff0, {
             "ppc32::r1@1000(ppc32::r1) = <extract:32>(<add>(<extract:32>(<V(ppc32::r1:1000)>,<0:64>,<32:64>,),<signExtend>(<65520:16>,<32:64>,),),<0:64>,<32:64>,)",
             "S[0,-16]@1000(ppc32::r1) = <V(ppc32::r1:1000)>"}},
        {"addi 3, 3, 1", 0x38630001, {
             "ppc32::r3@1000(ppc32::r3) = <add>(<V(ppc32::r3:1000)>,<signExtend>(<extract:16>(<1:32>,<0:64>,<16:64>,),<32:64>,),)"}},
        {"li 3, 1", 0x38600001, {
             "ppc32::r3@1000() = <add>(<0:32>,<signExtend>(<extract:16>(<1:32>,<0:64>,<16:64>,),<32:64>,),)"}},
        {"lis 3, 0x1234", 0x3c601234, {
             "ppc32::r3@1000() = <add>(<0:32>,<signExtend>(<concat>(<0:16>,<extract:16>(<4660:32>,<0:64>,<16:64>,),),<32:64>,),)"}},
        {"mr 3, 4", 0x7c832378, {
             "ppc32::r3@1000(ppc32::r4) = <V(ppc32::r4:1000)>"}},
        {"or 3, 4, 5", 0x7c832b78, {
             "ppc32::r3@1000(ppc32::r4,ppc32::r5) = <or>(<V(ppc32::r4:1000)>,<V(ppc32::r5:1000)>,)"}},
        {"b +8", 0x48000008, {
             "ppc32::pc@1000() = <add>(<8:32>,<4096:32>,)"}},
        {"bl +8", 0x48000009, {
             "ppc32::pc@1000() = <add>(<8:32>,<4096:32>,)",
             "ppc32::lr@1000() = <4100:32>"}},
        {"bne 0, -8", 0x4082fff8, {
             "ppc32::pc@1000(ppc32::cr0) = <if>(<and>(<1:1>,<invert>(<V(ppc32::cr0e:1000)>,),),<add>(<4294967288:32>,<4096:32>,),<4100:32>,)"}},
        {"blr", 0x4e800020, {
             "ppc32::pc@1000(ppc32::lr) = <and>(<V(ppc32::lr:1000)>,<4294967292:32>,)"}},
        {"bctr", 0x4e800420, {
             "ppc32::pc@1000(ppc32::ctr) = <and>(<V(ppc32::ctr:1000)>,<4294967292:32>,)"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(texts(convert(c.word)), c.expected) << c.what;

    // The compare's field is built from both registers' difference and the summary overflow.
    std::vector<Assignment::Ptr> cmpw = convert(0x7c041800);
    ASSERT_EQ(cmpw.size(), 1u);
    EXPECT_EQ(cmpw[0]->format(), "ppc32::cr0@1000(ppc32::r4,ppc32::r3)");
    Sollux::SymEval::Result r = Sollux::SymEval::expand(cmpw[0], false);
    ASSERT_TRUE(r.second);
    EXPECT_EQ(r.first->format().compare(0, 53, "<concat>(<extract:1>(<V(ppc32::xer:1000)>,<31:64>,<32"), 0)
        << r.first->format();
}

TEST(PowerpcDataflow, WhatTheDispatcherCannotRunFails) {
    // A word of no decoded form gives no assignments; an output the instruction does not
    // write and a 64-bit PowerPC word give no tree.
    EXPECT_TRUE(convert(0x7c6318f8 /* nor 3,3,3 */).empty());
    std::vector<Assignment::Ptr> mflr = convert(0x7c0802a6);
    ASSERT_EQ(mflr.size(), 1u);
    Assignment::Ptr other(new Assignment(mflr[0]->insn(), at, nullptr, nullptr, {}, AbsRegion(Absloc(ppc32::r5))));
    EXPECT_EQ(Sollux::SymEval::expand(other, false), Sollux::SymEval::Result(AST::Ptr(), false));
    const unsigned char word[] = {0x7c, 0x08, 0x02, 0xa6};
    Brennac::InstructionDecoder d(word, sizeof word, Arch_ppc64);
    Assignment::Ptr wide(new Assignment(Assignment::InstructionPtr(new Brennac::Instruction(d.decode())), at,
                                        nullptr, nullptr, {}, AbsRegion(Absloc(ppc64::r0))));
    EXPECT_FALSE(Sollux::SymEval::expand(wide, false).second);
}

// The first constant of t whose value does not fit its width, or null.
const Sollux::ConstantAST *tooWide(const AST::Ptr &t) {
    if (t->getID() == AST::V_ConstantAST) {
        const Sollux::Constant &c = static_cast<const Sollux::ConstantAST &>(*t).val();
        return c.size > 0 && c.size < 64 && (c.value >> c.size) != 0 ? static_cast<const Sollux::ConstantAST *>(t.get())
                                                                      : nullptr;
    }
    for (std::uint64_t i = 0; i < t->numChildren(); ++i)
        if (const Sollux::ConstantAST *c = tooWide(t->child(std::uint32_t(i))))
            return c;
    return nullptr;
}

TEST(PowerpcDataflow, AnyWordOfTheDecodedOpcodesConvertsAndExpandsWithoutHarm) {
    // Outside input: random words of the primary opcodes the decoder knows (and others) are
    // converted and every output expanded; an expansion that succeeds gives a tree, and every
    // constant in it holds a number of its own width (negative displacements among them).
    std::mt19937 rng(55);
    const unsigned primaries[] = {14, 15, 16, 18, 19, 31, 32, 33, 36, 37, 0, 63};
    unsigned expanded = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::uint32_t word = (primaries[rng() % 12] << 26) | (rng() & 0x03ffffff);
        for (const Assignment::Ptr &a : convert(word)) {
            Sollux::SymEval::Result r = Sollux::SymEval::expand(a, false);
            EXPECT_EQ(r.second, static_cast<bool>(r.first)) << std::hex << word;
            if (r.first)
                if (const Sollux::ConstantAST *c = tooWide(r.first))
                    ADD_FAILURE() << std::hex << word << ": " << c->format() << " in " << r.first->format();
            expanded += r.second;
        }
    }
    EXPECT_GT(expanded, 0u);
}

// The slice of the given definition -> use edges (one node per assignment, edges in the order
// given) expanded into out.
bool expandSlice(const std::vector<std::pair<Assignment::Ptr, Assignment::Ptr>> &edges,
                 Sollux::SymEval::ResultMap &out) {
    Graph::Ptr g = Graph::createGraph();
    std::map<Assignment::Ptr, Node::Ptr> nodes;
    auto node = [&](const Assignment::Ptr &a) {
        Node::Ptr &n = nodes[a];
        if (!n)
            n = SliceNode::create(a, nullptr, nullptr);
        return n;
    };
    for (const auto &e : edges)
        g->insertPair(node(e.first), node(e.second));
    return Sollux::SymEval::expand(g, out);
}

// A slice's trees read the values its starting definitions give: blr's target through mtlr
// and mflr (and through a stack slot) is the link register at the mflr, still masked.
TEST(PowerpcDataflow, ASliceSubstitutesTheDefinitionsOfItsRegisters) {
    const std::string atMflr = "<V(ppc32::lr:1000)>", masked = "<and>(" + atMflr + ",<4294967292:32>,)";
    Assignment::Ptr mflr = convert(0x7c0802a6, 0x1000)[0]; // mflr 0
    Assignment::Ptr addi = convert(0x38630001, 0x1004)[0]; // addi 3,3,1
    Assignment::Ptr mtlr = convert(0x7c0803a6, 0x1008)[0]; // mtlr 0
    Assignment::Ptr blr = convert(0x4e800020, 0x100c)[0];  // blr
    // Listed use first: the order of the node list does not matter. An edge from a definition
    // of another register changes nothing.
    Sollux::SymEval::ResultMap out;
    EXPECT_TRUE(expandSlice({{mtlr, blr}, {mflr, mtlr}, {addi, blr}}, out));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[blr]->format(), masked);
    EXPECT_EQ(out[mtlr]->format(), atMflr);
    EXPECT_EQ(out[mflr]->format(), atMflr);

    // Through the stack: mflr 0; stw 0,4(1); lwz 0,4(1); mtlr 0; blr. The store's value takes
    // the load's memory read.
    Assignment::Ptr stw = convert(0x90010004, 0x1004)[0], lwz = convert(0x80010004, 0x1008)[0];
    Assignment::Ptr mtlr2 = convert(0x7c0803a6, 0x100c)[0], blr2 = convert(0x4e800020, 0x1010)[0];
    Sollux::SymEval::ResultMap throughStack;
    EXPECT_TRUE(expandSlice({{mtlr2, blr2}, {lwz, mtlr2}, {stw, lwz}, {mflr, stw}}, throughStack));
    EXPECT_EQ(throughStack[blr2]->format(), masked);
    EXPECT_EQ(throughStack[stw]->format(), atMflr);

    // A loop: mtlr 0 fed by a mflr 0 fed by the mtlr again. The walk ends: the mflr, met
    // from the mtlr, leaves its own link-register variable in place.
    Sollux::SymEval::ResultMap looped;
    EXPECT_TRUE(expandSlice({{mtlr, mflr}, {mflr, mtlr}}, looped));
    EXPECT_EQ(looped[mtlr]->format(), atMflr);
    EXPECT_EQ(looped[mflr]->format(), atMflr);
}

std::string heightText(const StackAnalysis::Height &h) {
    return h.kind() == StackAnalysis::Height::HEIGHT_KIND ? std::to_string(h.height()) : h.isTop() ? "TOP" : "BOTTOM";
}

// The stack heights of a 32-bit PowerPC function (offsets from r1 at the entry) and the stack
// slots the converter names by them when its stack analysis is on: a frame pushed by stwu and
// popped by reloading its back chain, a frame pointer copied by mr, a call that keeps r1 and
// loses r0, a register loaded from a slot and an r1 set from a register of unknown height.

TEST(PowerpcDataflow, StackHeightsNameTheSlotsOfTheFrame) {
    const std::vector<std::uint32_t> words = {
        0x7c0802a6, // 1000 mflr 0
        0x90010004, // 1004 stw 0,4(1)       slot 4
        0x9421ffe0, // 1008 stwu 1,-32(1)    slot -32 (the back chain); r1 -32
        0x7c3f0b78, // 100c mr 31,1          r31 -32
        0x901f0024, // 1010 stw 0,36(31)     slot 4
        0x48000011, // 1014 bl +16           r0 lost, r1 kept
        0x80010024, // 1018 lwz 0,36(1)      slot 4
        0x80210000, // 101c lwz 1,0(1)       the back chain: r1 0
        0x80010004, // 1020 lwz 0,4(1)       slot 4
        0x80610000, // 1024 lwz 3,0(1)       r3 the slot at 0: unknown
        0x7c611b78, // 1028 mr 1,3           r1 unknown
        0x80010004, // 102c lwz 0,4(1)       by displacement
        0x4e800020, // 1030 blr
    };
    std::vector<unsigned char> bytes;
    for (std::uint32_t w : words)
        for (int k = 24; k >= 0; k -= 8)
            bytes.push_back(static_cast<unsigned char>(w >> k));
    Varnel::CodeSource source(Arch_ppc32, true);
    Varnel::CodeRegion *region = source.addRegion(".text", at, bytes, true);
    Varnel::CodeObject obj(&source);
    Varnel::Function f(at, "f", &obj, region, &source);
    Varnel::Block b(&obj, region, at, &f);
    std::vector<Address> addrs;
    for (std::size_t i = 0; i < words.size(); ++i)
        addrs.push_back(at + 4 * i);
    b.setInsns(addrs, at + 4 * words.size());
    f.addBlock(&b);
    f.setEntry(&b);

    StackAnalysis sa(&f);
    const struct {
        Address addr;
        const char *r1, *r31;
    } heights[] = {{0x1000, "0", "TOP"},  {0x100c, "-32", "TOP"}, {0x1010, "-32", "-32"}, {0x1018, "-32", "-32"},
                   {0x1020, "0", "-32"},   {0x102c, "TOP", "-32"}};
    for (const auto &h : heights) {
        EXPECT_EQ(heightText(sa.findSP(&b, h.addr)), h.r1) << std::hex << h.addr;
        EXPECT_EQ(heightText(sa.find(&b, h.addr, Absloc(ppc32::r31))), h.r31) << std::hex << h.addr;
    }
    EXPECT_EQ(heightText(sa.find(&b, 0x1018, Absloc(ppc32::r0))), "TOP") << "a call loses r0";

    // The slots as the converter names them, with the stack analysis on and off.
    const struct {
        Address addr;
        const char *on, *off;
    } slots[] = {{0x1004, "S[0,4]", "S[0,4]"},   {0x1008, "S[0,-32]", "S[0,-32]"}, {0x1018, "S[0,4]", "S[0,36]"},
                 {0x1020, "S[0,4]", "S[0,4]"},     {0x102c, "S[0,4]", "S[0,4]"}};
    for (const auto &s : slots) {
        for (bool stack : {true, false}) {
            Brennac::InstructionDecoder d(region->instructionBytes(s.addr), 4, Arch_ppc32);
            std::vector<Assignment::Ptr> out;
            AssignmentConverter(false, stack).convert(d.decode(), s.addr, &f, &b, out);
            std::string found;
            for (const Assignment::Ptr &a : out) {
                if (a->out().absloc().type() == Absloc::Stack)
                    found = a->out().absloc().format();
                for (const AbsRegion &in : a->inputs())
                    if (in.absloc().type() == Absloc::Stack)
                        found = in.absloc().format();
            }
            EXPECT_EQ(found, stack ? s.on : s.off) << std::hex << s.addr << (stack ? " on" : " off");
        }
    }
}

} // namespace
