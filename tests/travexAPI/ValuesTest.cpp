// Edges, statements, frames and source blocks of the public interface over the instrumenter's
// objects.
#include "Instrumenter.h"
#include "Quorin_edge.h"
#include "Quorin_frame.h"
#include "Quorin_sourceBlock.h"
#include "Quorin_statement.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using Travex::Varnel::EdgeTypeEnum;

namespace {

// A two-block function with both layers wired together: the instrumenter's objects (as, func, b1,
// b2) and the public ones over them (pub, bfunc, q1, q2, fg). Members are built in declaration
// order, so as must stay before func, and func and the blocks before q1 and q2, which take their
// addresses. The tests expect q1 to answer for b1 and q2 for b2.
struct Graph {
    AddressSpace as;
    Quorin_addressSpace pub;
    func_instance func{&as};
    Quorin_function bfunc;
    block_instance b1, b2;
    Quorin_basicBlock q1{&func, &b1}, q2{&func, &b2};
    Quorin_flowGraph fg;
    Graph() {
        as.up = &pub;
        fg.func = &func;
        fg.bfunc = &bfunc;
        fg.addSpace = &pub;
        fg.blocks = {&q1, &q2};
    }
};

// Seven parsed edge types fold into four public kinds, so the mapping cannot be reversed: direct
// and indirect jumps both become UncondJump, while fallthrough, call and return edges all become
// NonJump.
TEST(EdgeTest, TypesMapToThePublicKinds) {
    const std::vector<std::pair<EdgeTypeEnum, Quorin_edgeType>> table = {
        {Travex::Varnel::COND_TAKEN, CondJumpTaken},   {Travex::Varnel::COND_NOT_TAKEN, CondJumpNottaken},
        {Travex::Varnel::INDIRECT, UncondJump},        {Travex::Varnel::DIRECT, UncondJump},
        {Travex::Varnel::FALLTHROUGH, NonJump},        {Travex::Varnel::CALL, NonJump},
        {Travex::Varnel::RET, NonJump},
    };
    Graph g;
    for (const auto &row : table) {
        // The type is passed in directly, so the parsed edge behind it may be null.
        edge_instance e(row.first, nullptr, &g.b1, &g.b2);
        Quorin_edge edge(&e, &g.fg);
        EXPECT_EQ(edge.getType(), row.second) << "edge type " << row.first;
    }
    edge_instance ft(Travex::Varnel::FALLTHROUGH, nullptr, &g.b1, &g.b2);
    EXPECT_STREQ(Quorin_edge::edge_type_string(Quorin_edge(&ft, &g.fg).getType()), "NonJump");
}

// Rows go by number, which fixes the numeric value of each public kind along with its text; a
// number without a kind gets the fallback string.
TEST(EdgeTest, TypeStrings) {
    const std::vector<std::pair<int, const char *>> table = {
        {0, "CondJumpTaken"}, {1, "CondJumpNottaken"}, {2, "UncondJump"},
        {3, "NonJump"},       {7, "Invalid Edge Type"}, {-1, "Invalid Edge Type"},
    };
    for (const auto &row : table)
        EXPECT_STREQ(Quorin_edge::edge_type_string(static_cast<Quorin_edgeType>(row.first)), row.second);
}

TEST(EdgeTest, EndsGraphAndConversions) {
    Graph g;
    auto *parsed = reinterpret_cast<Travex::Varnel::Edge *>(0x1234);  // never read through
    // This edge runs from b2 to b1, against the order of the blocks in the graph, so ends that
    // were swapped or taken by position would show.
    edge_instance e(Travex::Varnel::DIRECT, parsed, &g.b2, &g.b1);
    Quorin_edge edge(&e, &g.fg);
    EXPECT_EQ(edge.getSource(), &g.q2);
    EXPECT_EQ(edge.getTarget(), &g.q1);
    EXPECT_EQ(edge.getFlowGraph(), &g.fg);
    // The two convert functions reach different depths: the Ostrel one returns the instrumenter's
    // edge, the Varnel one the parsed edge beneath it.
    EXPECT_EQ(Travex::Ostrel::convert(&edge), &e);
    EXPECT_EQ(Travex::Varnel::convert(&edge), parsed);
    edge.dump();
}

TEST(EdgeTest, PointIsMadeOnceOverTheEdge) {
    Graph g;
    edge_instance e(Travex::Varnel::COND_TAKEN, nullptr, &g.b1, &g.b2);
    Quorin_edge edge(&e, &g.fg);
    // Counted as a difference because the list returned by made() is shared and may already hold
    // points from other tests. The count is taken after the edge is built, so the one new point
    // comes from the getPoint calls.
    std::size_t madeBefore = instPoint::made().size();
    Quorin_point *p = edge.getPoint();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(edge.getPoint(), p);
    EXPECT_EQ(instPoint::made().size(), madeBefore + 1);
    // The point joins the two layers: its own fields lead to the public address space, function
    // and edge, and the inner instPoint leads to the instrumenter's function and edge.
    EXPECT_EQ(p->addSpace, &g.pub);
    EXPECT_EQ(p->func, &g.bfunc);
    EXPECT_EQ(p->edge, &edge);
    EXPECT_EQ(p->llAddSpace, &g.as);
    ASSERT_NE(p->point, nullptr);
    EXPECT_EQ(p->point->kind, instPoint::Edge);
    EXPECT_EQ(p->point->func, &g.func);
    EXPECT_EQ(p->point->edgeOf, &e);
}

// The two requirements are checked at different times. A null edge is refused on construction,
// while a flow graph without an address space is accepted there and fails only when getPoint needs
// it.
TEST(EdgeDeathTest, EdgeAndAddressSpaceAreRequired) {
    Graph g;
    EXPECT_DEATH(Quorin_edge(nullptr, &g.fg), "`e'");
    g.fg.addSpace = nullptr;
    edge_instance e(Travex::Varnel::DIRECT, nullptr, &g.b1, &g.b2);
    Quorin_edge edge(&e, &g.fg);
    EXPECT_DEATH(edge.getPoint(), "`as'");
}

// The type comes from the fourth and fifth constructor arguments. The fourth wins, so setting both
// gives 1; the fifth alone gives 2, and neither gives 0, as for a default frame. A point is not
// required for type 1 or type 0.
TEST(FrameTest, KindFlagsGiveTheType) {
    Quorin_point pt(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Quorin_frame(nullptr, nullptr, nullptr, true, true, &pt, false).getFrameType(), 1);
    EXPECT_EQ(Quorin_frame(nullptr, nullptr, nullptr, true, false, nullptr, false).getFrameType(), 1);
    EXPECT_EQ(Quorin_frame(nullptr, nullptr, nullptr, false, true, &pt, false).getFrameType(), 2);
    EXPECT_EQ(Quorin_frame(nullptr, nullptr, nullptr, false, false, nullptr, false).getFrameType(), 0);
    EXPECT_EQ(Quorin_frame().getFrameType(), 0);
}

TEST(FrameTest, FieldsAndPoint) {
    Quorin_thread thr;
    Quorin_point pt(nullptr, nullptr, nullptr, nullptr, nullptr);
    // Made-up addresses are enough, as the accessors just have to return the same pointers.
    void *pc = reinterpret_cast<void *>(0x401234), *fp = reinterpret_cast<void *>(0x7ffd0000);
    Quorin_frame tramp(&thr, pc, fp, false, true, &pt, true);
    EXPECT_EQ(tramp.getThread(), &thr);
    EXPECT_EQ(tramp.getPC(), pc);
    EXPECT_EQ(tramp.getFP(), fp);
    EXPECT_EQ(tramp.getPoint(), &pt);
    EXPECT_TRUE(tramp.isSynthesized());
    EXPECT_EQ(tramp.findPoint(), &pt);

    // Only a trampoline frame answers its point.
    Quorin_frame plain(&thr, pc, fp, false, false, &pt, false);
    // The point was passed to this frame too, so the null answer comes from the frame's kind and
    // not from a lack of data.
    EXPECT_EQ(plain.findPoint(), nullptr);
    EXPECT_FALSE(plain.isSynthesized());

    Quorin_frame none;
    EXPECT_EQ(none.getThread(), nullptr);
    EXPECT_EQ(none.getPC(), nullptr);
    EXPECT_EQ(none.getFP(), nullptr);
    EXPECT_EQ(none.getPoint(), nullptr);
    EXPECT_FALSE(none.isSynthesized());
}

// Type 2 is the one kind that cannot be built without a point; the constructor itself refuses it.
TEST(FrameDeathTest, TrampolineFrameNeedsItsPoint) {
    EXPECT_DEATH(Quorin_frame(nullptr, nullptr, nullptr, false, true, nullptr, false), "point_");
}

// In a calling frame the pc is a return address, which names the instruction after the call. If
// the call is the last instruction of its function, that address already lies in the next one, so
// the lookup uses pc - 1: 0x401234 asks for 0x401233.
TEST(FrameTest, FindFunctionAsksForTheByteBeforeThePc) {
    Quorin_process proc;
    Quorin_thread thr;
    thr.proc = &proc;
    Quorin_function caller;
    // Registered under the byte before the pc only; proc.asked then shows which address was really
    // looked up.
    proc.functions[reinterpret_cast<void *>(0x401233)] = &caller;

    Quorin_frame f(&thr, reinterpret_cast<void *>(0x401234), nullptr, false, false, nullptr, false);
    EXPECT_EQ(f.findFunction(), &caller);
    ASSERT_EQ(proc.asked.size(), 1u);
    EXPECT_EQ(proc.asked[0], reinterpret_cast<void *>(0x401233));

    // A zero pc asks nothing.
    Quorin_frame zero(&thr, nullptr, nullptr, false, false, nullptr, false);
    EXPECT_EQ(zero.findFunction(), nullptr);
    // Still the single lookup from before. Without the check for zero, subtracting one would wrap
    // to the highest address.
    EXPECT_EQ(proc.asked.size(), 1u);
}

// Statement addresses are offsets within the module, and the accessors return them moved by the
// object's base: 0x7f0000000000 + 0x1130 = 0x7f0000001130. The column is what lineOffset returns.
TEST(StatementTest, AccessorsReadTheStatementAndAddTheModuleBase) {
    mapped_object obj(0x7f0000000000);
    Quorin_module mod;
    mod.obj = &obj;
    Travex::Quillet::Statement st;
    st.startAddr = 0x1130;
    st.endAddr = 0x1148;
    st.line = 42;
    st.column = 7;
    st.file = "prog.c";
    Quorin_statement s(&mod, &st);
    EXPECT_EQ(s.module(), &mod);
    EXPECT_EQ(s.lineNumber(), 42);
    EXPECT_EQ(s.lineOffset(), 7);
    EXPECT_STREQ(s.fileName(), "prog.c");
    EXPECT_EQ(s.startAddr(), reinterpret_cast<void *>(0x7f0000001130));
    EXPECT_EQ(s.endAddr(), reinterpret_cast<void *>(0x7f0000001148));
}

// The checks sit in the accessors and not in the constructor, so incomplete statements can be
// built and module() still works on them. The address accessors need the whole chain of statement,
// module and the module's object, and each object below breaks one link of it.
TEST(StatementDeathTest, EachAccessorChecksWhatItReads) {
    Quorin_module mod;
    Travex::Quillet::Statement st;
    Quorin_statement noStatement(&mod, nullptr);
    EXPECT_EQ(noStatement.module(), &mod);
    EXPECT_DEATH(noStatement.lineNumber(), "statement");
    EXPECT_DEATH(noStatement.lineOffset(), "statement");
    EXPECT_DEATH(noStatement.fileName(), "statement");
    EXPECT_DEATH(noStatement.startAddr(), "statement");
    EXPECT_DEATH(noStatement.endAddr(), "statement");

    Quorin_statement noModule(nullptr, &st);
    EXPECT_DEATH(noModule.startAddr(), "module_");
    EXPECT_DEATH(noModule.endAddr(), "module_");

    Quorin_statement noObject(&mod, &st);  // the module has no object
    EXPECT_DEATH(noObject.startAddr(), "mmod");
    EXPECT_DEATH(noObject.endAddr(), "mmod");
}

// getSourceLines appends to the caller's vector: the 1 already in it stays in front, and the
// block's lines follow in the set's ascending order. 65535, the largest 16-bit line number, must
// come through unchanged.
TEST(SourceBlockTest, LinesComeOutAscendingAndTheNameIsKept) {
    static const char name[] = "loop.c";
    std::set<std::uint16_t> lines = {30, 4, 65535, 12};
    Quorin_sourceBlock b(name, lines);
    lines.insert(99);  // the block holds its own copy
    // Compares the pointers, not the characters: the block hands back the very name it was given.
    EXPECT_EQ(b.getSourceFile(), name);
    std::vector<unsigned short> out = {1};
    b.getSourceLines(out);
    EXPECT_EQ(out, (std::vector<unsigned short>{1, 4, 12, 30, 65535}));

    Quorin_sourceBlock empty;
    // A default block has a null name, so callers must check it before reading, and it adds no
    // lines.
    EXPECT_EQ(empty.getSourceFile(), nullptr);
    std::vector<unsigned short> none;
    empty.getSourceLines(none);
    EXPECT_TRUE(none.empty());
}

TEST(SourceBlockTest, NameIsNeitherCopiedNorFreed) {
    // A heap name that outlives the block: freeing it in the block would be a double free
    // under the sanitizers, and a copy would show as a different pointer.
    std::unique_ptr<char[]> name(new char[8]{'a', '.', 'c', 0});
    {
        auto *b = new Quorin_sourceBlock(name.get(), {1});
        EXPECT_EQ(b->getSourceFile(), name.get());
        delete b;
    }
    // Reads the characters after the block is gone, so the caller's buffer must have survived the
    // delete. Whoever passes a name keeps ownership and must keep it alive as long as the block is
    // used.
    EXPECT_STREQ(name.get(), "a.c");
}

} // namespace
