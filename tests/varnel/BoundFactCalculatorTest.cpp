// The bound-facts calculator over hand-made analysis graphs whose nodes are assignments of real
// decoded instructions, expanded by the x86 evaluator.
#include "BoundFactCalculator.h"

#include "AssignmentConverter.h"
#include "CFG.h"
#include "InstructionDecoder.h"
#include "JumpTableIndexPred.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Travex;
// Shorthand for the control-flow edge kinds that the tests put on graph edges. On the edges
// leaving a conditional jump, the kind decides which side of the comparison holds.
typedef Varnel::EdgeTypeEnum ET;

namespace {

// Upper end of an interval for which only a lower limit is known: with rdi compared with 6, the
// taken side of ja gives 7 to MAX.
const std::int64_t MAX = 9223372036854775807;

// Fixture that builds a slice graph by hand and runs the calculator over it. A test makes nodes
// from instruction bytes, links them with edge(), then calls run(), and reads the facts before and
// after a node through bound(). Tests that loop over cases replace g at the start of each round,
// so no node of an earlier round stays in the graph. In most tests fn stays null; those that
// depend on the function's blocks or address width set it.
class Calc : public ::testing::Test {
protected:
    // obj and se are given the address of source, so source has to be declared before them:
    // members are built in declaration order and destroyed in reverse.
    Calc() : source(Arch_x86_64), obj(&source), se(&source, nullptr) {}

    // The node of the assignment of the instruction `bytes` at addr whose output is `out`.
    Node::Ptr node(std::uint64_t addr, std::vector<unsigned char> bytes, const std::string &out,
                   Varnel::Block *b = nullptr) {
        // One instruction can give several assignments (a cmp writes a number of flags), so the
        // caller names the output it wants. "mem" stands for the first assignment whose output
        // lies on the stack, as with a push.
        Brennac::InstructionDecoder d(bytes.data(), bytes.size(), Arch_x86_64);
        std::vector<Assignment::Ptr> as;
        AssignmentConverter(false, false).convert(d.decode(), addr, fn.get(), b, as);
        for (const Assignment::Ptr &a : as) {
            const Absloc &loc = a->out().absloc();
            if (out == "mem" ? loc.type() == Absloc::Stack : loc.format() == out)
                return SliceNode::create(a, b, fn.get());
        }
        // The failure is recorded but the test runs on with a null node, so a later crash in the
        // same test may only be a consequence of this message.
        ADD_FAILURE() << "no assignment of " << out;
        return Node::Ptr();
    }
    // Tests put nodes into g only through here. An exit node's out-fact is its in-fact, so a node
    // whose transfer is to be checked needs an edge to a successor; that is why many tests add a
    // closing indirect jump.
    void edge(const Node::Ptr &s, const Node::Ptr &t, ET type = Varnel::FALLTHROUGH) {
        g->insertPair(s, t, TypedSliceEdge::create(s, t, type));
    }
    // Call this after the last edge: the graph's entry and exit nodes are settled here, before the
    // calculator is built on them. The two flags default to off, which leaves out the entry
    // register assumption.
    std::unique_ptr<BoundFactsCalculator> run(bool firstBlock = false, bool heuristic = false) {
        g->adjustEntryAndExitNodes();
        std::unique_ptr<BoundFactsCalculator> c(new BoundFactsCalculator(fn.get(), g, firstBlock, heuristic, &se));
        EXPECT_TRUE(c->CalculateBoundedFacts());
        return c;
    }
    // Tells two cases apart: "no fact" when the node has none at all, "none" when there is a fact
    // but it does not bound the register. The variable is looked up at address 0.
    static std::string bound(BoundFact *f, MachRegister r) {
        if (!f)
            return "no fact";
        StridedInterval *b = f->GetBound(Sollux::VariableAST::create(AbsRegion(Absloc(r)), 0));
        return b ? b->format() : "none";
    }
    // The expected text for stride s from l to h, in the form bound() returns. A constant has
    // stride 0, so 5 is iv(0, 5, 5).
    static std::string iv(std::int64_t s, std::int64_t l, std::int64_t h) { return StridedInterval(s, l, h).format(); }

    Varnel::CodeSource source;
    Varnel::CodeObject obj;
    SymbolicExpression se;
    std::unique_ptr<Varnel::Function> fn;
    Graph::Ptr g = Graph::createGraph();
};

// cmp $6,%rdi; ja; mov %rdi,%rax. Nodes are linked by the graph's edges, so the displacement in
// the ja need not match the address a test gives the taken side.
const std::vector<unsigned char> cmpRdi6 = {0x48, 0x83, 0xff, 0x06}, ja = {0x77, 0x10},
                                 movRdiRax = {0x48, 0x89, 0xf8};

// ja is taken when rdi is above 6, unsigned: the fall-through side gets 0 to 6 and the taken side
// 7 to MAX. Each side copies rdi into rax, so the join can be read from one register: 0..6 and
// 7..MAX give 0..MAX.
TEST_F(Calc, CompareAndJumpNarrowEachSideAndTheJoinJoinsThem) {
    Node::Ptr cmp = node(0x10, cmpRdi6, "x86::zf"), jmp = node(0x14, ja, "x86_64::rip");
    Node::Ptr notTaken = node(0x16, movRdiRax, "x86_64::rax"), taken = node(0x30, movRdiRax, "x86_64::rax");
    Node::Ptr join = node(0x40, {0x48, 0x89, 0xc1}, "x86_64::rcx");
    edge(cmp, jmp);
    edge(jmp, notTaken, Varnel::COND_NOT_TAKEN);
    edge(jmp, taken, Varnel::COND_TAKEN);
    edge(notTaken, join);
    edge(taken, join);
    auto c = run();
    EXPECT_EQ(bound(c->GetBoundFactIn(notTaken), x86_64::rdi), iv(1, 0, 6));
    EXPECT_EQ(bound(c->GetBoundFactOut(notTaken), x86_64::rax), iv(1, 0, 6));
    EXPECT_EQ(bound(c->GetBoundFactOut(taken), x86_64::rax), iv(1, 7, MAX));
    // The join of both sides; the exit node's out-fact is its in-fact, without transfer.
    EXPECT_EQ(bound(c->GetBoundFactIn(join), x86_64::rax), iv(1, 0, MAX));
    // The join node copies rax into rcx, yet rcx has no bound: as the exit node it is not
    // transferred.
    EXPECT_EQ(bound(c->GetBoundFactOut(join), x86_64::rcx), "none");
    EXPECT_FALSE(*c->GetBoundFactIn(join) != *c->GetBoundFactOut(join));
    // The virtual entry is the one entry node and feeds the first node an empty fact.
    ASSERT_EQ(g->entryNodes().size(), 1u);
    // A node without an assignment marks the virtual entry, which stands for no instruction.
    EXPECT_FALSE(static_cast<SliceNode &>(*g->entryNodes()[0]).assign());
    EXPECT_TRUE(c->GetBoundFactIn(cmp)->facts.empty());
}

// A jump's outgoing edge should be taken or not taken; here it is a fall-through, whose number is
// 5. The calculator reports the pair of addresses and hands the fact on as it was, so the constant
// in rsi survives while rdi stays unbounded.
TEST_F(Calc, AnEdgeTheNarrowingCannotReadPassesItsFactUnnarrowed) {
    Node::Ptr five = node(0x08, {0xbe, 5, 0, 0, 0}, "x86_64::rsi");
    Node::Ptr cmp = node(0x10, cmpRdi6, "x86::zf"), jmp = node(0x14, ja, "x86_64::rip");
    Node::Ptr use = node(0x16, movRdiRax, "x86_64::rax");
    edge(five, cmp);
    edge(cmp, jmp);
    edge(jmp, use, Varnel::FALLTHROUGH);
    ::testing::internal::CaptureStderr();
    // Runs between the start and the end of the capture because the messages are written during
    // the calculation.
    auto c = run();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("type should be either COND_TAKEN or COND_NOT_TAKEN, but it is 5\n"), std::string::npos);
    EXPECT_NE(err.find("From 14 to 16\n"), std::string::npos);
    // What held before the jump still holds after it; the index gets no bound.
    EXPECT_EQ(bound(c->GetBoundFactIn(use), x86_64::rsi), iv(0, 5, 5));
    EXPECT_EQ(bound(c->GetBoundFactIn(use), x86_64::rdi), "none");
}

// No compare precedes the jump, so it narrows nothing and only splits the path. Joining 3 and 5
// gives stride 2 from 3 to 5, which leaves out 4; the copy into rcx keeps the stride.
TEST_F(Calc, ConstantsOnTwoPathsJoinIntoAStridedInterval) {
    Node::Ptr jmp = node(0x10, ja, "x86_64::rip");
    Node::Ptr three = node(0x12, {0xb8, 3, 0, 0, 0}, "x86_64::rax"), five = node(0x30, {0xb8, 5, 0, 0, 0}, "x86_64::rax");
    Node::Ptr use = node(0x40, {0x48, 0x89, 0xc1}, "x86_64::rcx");
    edge(jmp, three, Varnel::COND_NOT_TAKEN);
    edge(jmp, five, Varnel::COND_TAKEN);
    edge(three, use);
    edge(five, use);
    edge(use, node(0x43, {0xff, 0xe1}, "x86_64::rip"));
    auto c = run();
    EXPECT_EQ(bound(c->GetBoundFactIn(use), x86_64::rax), iv(2, 3, 5));
    EXPECT_EQ(bound(c->GetBoundFactOut(use), x86_64::rcx), iv(2, 3, 5));
}

// Without a cycle each node is its own strongly connected component. Three nodes give three
// components, numbered from 1 in the order in which facts flow, and 5 plus the lea's 3 reaches the
// jump as 8.
TEST_F(Calc, AStraightLineIsOneComponentPerNodeInProgramOrder) {
    // mov $5,%eax; lea 0x3(%rax),%rcx; jmp *%rcx
    Node::Ptr five = node(0x10, {0xb8, 5, 0, 0, 0}, "x86_64::rax");
    Node::Ptr lea = node(0x15, {0x48, 0x8d, 0x48, 0x03}, "x86_64::rcx");
    Node::Ptr jmp = node(0x19, {0xff, 0xe1}, "x86_64::rip");
    edge(five, lea);
    edge(lea, jmp);
    auto c = run();
    EXPECT_EQ(c->sccCount, 3);
    EXPECT_EQ(c->analysisOrder[five], 1);
    EXPECT_EQ(c->analysisOrder[lea], 2);
    EXPECT_EQ(c->analysisOrder[jmp], 3);
    // The first node's fact comes from the virtual entry, empty; each later one from the node before.
    EXPECT_TRUE(c->GetBoundFactIn(five)->facts.empty());
    EXPECT_EQ(bound(c->GetBoundFactIn(lea), x86_64::rax), iv(0, 5, 5));
    EXPECT_EQ(bound(c->GetBoundFactIn(jmp), x86_64::rcx), iv(0, 8, 8));
}

// Bit 0 of flags is the first-block argument and bit 1 the heuristic one, so only round 3 sets
// both. Then the entry fact bounds rax to 0..8, and the mov carries that to rcx.
TEST_F(Calc, EntryRegisterAssumptionNeedsBothFlags) {
    for (int flags = 0; flags < 4; ++flags) {
        g = Graph::createGraph();
        Node::Ptr mov = node(0x10, {0x48, 0x89, 0xc1}, "x86_64::rcx");
        edge(mov, node(0x13, {0xff, 0xe1}, "x86_64::rip"));
        auto c = run(flags & 1, flags & 2);
        EXPECT_EQ(bound(c->GetBoundFactOut(mov), x86_64::rcx), flags == 3 ? iv(1, 0, 8) : "none") << flags;
        EXPECT_EQ(bound(c->GetBoundFactIn(mov), x86::eax), "none") << flags;
    }
    // Code with 4-byte addresses: the assumption bounds eax instead.
    Varnel::CodeSource narrow(Arch_x86);
    // The width comes from the function's code source, not from the instructions: node() still
    // decodes as 64-bit, so mov %eax,%ecx has rcx as its output even in this half.
    Varnel::CodeObject narrowObj(&narrow);
    Varnel::Block entry(&narrowObj, nullptr, 0x0);
    fn.reset(new Varnel::Function(0x0, "f", &narrowObj, nullptr, &narrow));
    fn->setEntry(&entry);
    for (int flags = 0; flags < 4; ++flags) {
        g = Graph::createGraph();
        Node::Ptr mov = node(0x10, {0x89, 0xc1}, "x86_64::rcx");
        edge(mov, node(0x12, {0xff, 0xe1}, "x86_64::rip"));
        auto c = run(flags & 1, flags & 2);
        EXPECT_EQ(bound(c->GetBoundFactIn(mov), x86::eax), flags == 3 ? iv(1, 0, 8) : "none") << flags;
        EXPECT_EQ(bound(c->GetBoundFactIn(mov), x86_64::rax), "none") << flags;
    }
    // fn is a member and would outlive narrow and narrowObj, which it points to, so it is released
    // while they still exist.
    fn.reset();
}

// A bit scan gives a bit position, so its bound is the operand width less one: 31 for 4 bytes, 63
// for 8. The last row is an imul, for which no bound is kept.
TEST_F(Calc, InstructionsWithTheirOwnBounds) {
    const struct {
        const char *what;
        std::vector<unsigned char> bytes;
        const char *out;
        MachRegister reg;
        std::string expected;
    } rows[] = {
        {"setz bounds its register to 0..1", {0x0f, 0x94, 0xc0}, "x86_64::rax", x86_64::rax, iv(1, 0, 1)},
        {"bsr of 4 bytes to 0..31", {0x0f, 0xbd, 0xc7}, "x86_64::rax", x86_64::rax, iv(1, 0, 31)},
        {"bsf of 8 bytes to 0..63", {0x48, 0x0f, 0xbc, 0xc7}, "x86_64::rax", x86_64::rax, iv(1, 0, 63)},
        {"a constant", {0xb8, 7, 0, 0, 0}, "x86_64::rax", x86_64::rax, iv(0, 7, 7)},
        {"an unknown instruction leaves no bound", {0x48, 0x0f, 0xaf, 0xc1}, "x86_64::rax", x86_64::rax, "none"},
    };
    for (const auto &row : rows) {
        g = Graph::createGraph();
        Node::Ptr n = node(0x10, row.bytes, row.out);
        // The jump makes n an inner node; as an exit node its out-fact would be its in-fact and
        // show nothing of the instruction.
        edge(n, node(0x20, {0xff, 0xe1}, "x86_64::rip"));
        auto c = run();
        EXPECT_EQ(bound(c->GetBoundFactOut(n), row.reg), row.expected) << row.what;
    }
}

// The constant travels in the fact's stack top, not under a register: the push records 5 and the
// pop turns it into a bound of rbx.
TEST_F(Calc, PushOfAConstantThenPopGivesTheRegisterTheConstant) {
    Node::Ptr push = node(0x10, {0x6a, 0x05}, "mem"), pop = node(0x12, {0x5b}, "x86_64::rbx");
    edge(push, pop);
    edge(pop, node(0x13, {0xff, 0xe3}, "x86_64::rip"));
    auto c = run();
    EXPECT_EQ(bound(c->GetBoundFactOut(pop), x86_64::rbx), iv(0, 5, 5));
}

// ptest writes the flags that ja reads, so the earlier comparison of rdi with 6 no longer
// describes them. Without it the not-taken side gives 0..6.
TEST_F(Calc, PtestKillsThePredicateSoTheJumpNarrowsNothing) {
    for (bool withPtest : {false, true}) {
        g = Graph::createGraph();
        Node::Ptr cmp = node(0x10, cmpRdi6, "x86::zf"), jmp = node(0x20, ja, "x86_64::rip");
        Node::Ptr use = node(0x22, movRdiRax, "x86_64::rax");
        if (withPtest) {
            Node::Ptr ptest = node(0x14, {0x66, 0x0f, 0x38, 0x17, 0xc1}, "x86::cf");
            edge(cmp, ptest);
            edge(ptest, jmp);
        } else {
            edge(cmp, jmp);
        }
        edge(jmp, use, Varnel::COND_NOT_TAKEN);
        edge(use, node(0x25, {0xff, 0xe0}, "x86_64::rip"));
        auto c = run();
        EXPECT_EQ(bound(c->GetBoundFactOut(use), x86_64::rax), withPtest ? "none" : iv(1, 0, 6)) << withPtest;
    }
}

// The add feeds itself, so each visit would widen the interval by one; the limit on visits is what
// ends the calculation. Visit 1 has 0 in and 1 out, visit 2 has 0..1 in and 1..2 out.
TEST_F(Calc, AGrowingLoopEndsAfterTenVisitsOfItsNode) {
    Node::Ptr zero = node(0x10, {0xb8, 0, 0, 0, 0}, "x86_64::rax");
    Node::Ptr inc = node(0x15, {0x48, 0x83, 0xc0, 0x01}, "x86_64::rax");
    edge(zero, inc);
    edge(inc, inc);
    edge(inc, node(0x19, {0xff, 0xe0}, "x86_64::rip"));
    auto c = run();
    // Visit k joins 0 with the previous out-fact 1..k-1: after the tenth, 0..9 in and 1..10 out.
    EXPECT_EQ(bound(c->GetBoundFactIn(inc), x86_64::rax), iv(1, 0, 9));
    EXPECT_EQ(bound(c->GetBoundFactOut(inc), x86_64::rax), iv(1, 1, 10));
}

// head and tail feed each other, so neither is an entry by lack of predecessors. The walk from the
// function's entry block finds them over the fall-through edge. The call is not followed, but the
// node in callee has no predecessor and so is an entry already.
TEST_F(Calc, ALoopThatNothingEntersGetsEdgesFromTheVirtualEntryWhereTheFunctionReachesIt) {
    // Blocks: entry -> loop (fallthrough); entry -> callee (call, not followed).
    Varnel::Block entry(&obj, nullptr, 0x0), loop(&obj, nullptr, 0x20), callee(&obj, nullptr, 0x80);
    fn.reset(new Varnel::Function(0x0, "f", &obj, nullptr, &source));
    fn->setEntry(&entry);
    Varnel::Edge ft(&entry, &loop, Varnel::FALLTHROUGH), call(&entry, &callee, Varnel::CALL);
    entry.addTarget(&call);
    entry.addTarget(&ft);
    // These nodes carry their block, unlike those of the other tests, so that the walk over the
    // function's blocks can find them.
    Node::Ptr head = node(0x20, {0x48, 0x83, 0xc0, 0x01}, "x86_64::rax", &loop);
    Node::Ptr tail = node(0x24, {0x48, 0x89, 0xc1}, "x86_64::rcx", &loop);
    Node::Ptr other = node(0x80, {0x48, 0x89, 0xc2}, "x86_64::rdx", &callee);
    edge(head, tail);
    edge(tail, head);
    edge(other, node(0x83, {0xff, 0xe2}, "x86_64::rip", &callee));
    auto c = run();
    ASSERT_EQ(g->entryNodes().size(), 1u);
    std::set<Node::Ptr> targets;
    for (const Node::EdgePtr &e : g->entryNodes()[0]->outs())
        targets.insert(e->target());
    // The loop is entered at its lowest address only; the lone node gets its own edge.
    EXPECT_EQ(targets, (std::set<Node::Ptr>{head, other}));
    EXPECT_TRUE(c->GetBoundFactIn(head));
    EXPECT_TRUE(c->GetBoundFactIn(tail));
}

} // namespace
