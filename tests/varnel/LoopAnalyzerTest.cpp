/*
 * Checks that loops are found in a control-flow graph and arranged into a named tree. The tests
 * build a graph with SyntheticCfg, run analyzeLoops and then createLoopHierarchy, and read the
 * results back from the function, which holds both the loops and the tree. Small graphs fix the
 * details by hand: entries, back edges, names and the node each callee hangs on. Random reducible
 * graphs are compared with natural loops computed separately, and a very long chain tests depth.
 * The last tests build LoopTreeNode objects directly, without any analysis.
 */
#include "LoopAnalyzer.h"
#include "LoopTreeNode.h"
#include "support/NaturalLoops.h"
#include "support/SyntheticCfg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace Travex;
using namespace Travex::Varnel;
using Travex::Testing::SyntheticCfg;

namespace {

// Returns the loops that have no loop around them, as a value instead of through an out parameter.
std::vector<Loop *> outerLoops(const Function *f) {
    std::vector<Loop *> v;
    f->getOuterLoops(v);
    return v;
}

// Turns blocks into their start addresses, so that expectations can be written as literals and
// failures print addresses rather than pointers.
std::set<Address> starts(const std::set<Block *> &blocks) {
    std::set<Address> s;
    for (Block *b : blocks)
        s.insert(b->start());
    return s;
}

// Takes in the blocks of nested loops too, in contrast to exclusiveBlocks, which leaves them out.
std::set<Address> allBlocks(const Loop *l) {
    std::vector<Block *> v;
    l->getLoopBasicBlocks(v);
    return starts(std::set<Block *>(v.begin(), v.end()));
}

// Each back edge as a pair of source and target start address; the edge type is dropped.
std::set<std::pair<Address, Address>> backEdges(const Loop *l) {
    std::set<std::pair<Address, Address>> s;
    for (Edge *e : l->backEdges())
        s.insert({e->src()->start(), e->trg()->start()});
    return s;
}

// The hierarchy is built from the loops found by the first call, so the order matters. The
// analyzer is gone when this returns; the callers read everything from the function.
void analyze(const Function *f) {
    LoopAnalyzer la(f);
    EXPECT_TRUE(la.analyzeLoops());
    la.createLoopHierarchy();
}

TEST(LoopAnalyzer, AFunctionWithoutLoopsHasTheRootAloneAndItsCalleesThere) {
    SyntheticCfg cfg;
    cfg.edge(0x1000, 0x1010, COND_TAKEN);
    cfg.edge(0x1000, 0x1020, COND_NOT_TAKEN);
    cfg.edge(0x1010, 0x1020);
    Function *g = cfg.callee("g", 0x9000);
    // The call goes out of the function and is marked interprocedural. Its block 0x1010 lies in no
    // loop, so g must end up on the root node.
    cfg.link(cfg.block(0x1010), cfg.block(0x9000), CALL, true);
    analyze(cfg.func);
    EXPECT_TRUE(cfg.func->loops().empty());
    LoopTreeNode *root = cfg.func->getLoopTree();
    ASSERT_NE(root, nullptr);
    // The root stands for the function itself, hence no loop on it, even when the function has
    // none at all.
    EXPECT_EQ(root->loop, nullptr);
    EXPECT_TRUE(root->children.empty());
    ASSERT_EQ(root->numCallees(), 1u);
    EXPECT_EQ(root->callees[0], g);
    EXPECT_STREQ(root->getCalleeName(0), "g");
}

TEST(LoopAnalyzer, ASelfLoopIsItsOwnHeaderEntryAndBackEdge) {
    SyntheticCfg cfg;
    cfg.edge(0x1000, 0x1010);
    // The edge is kept so that the back-edge set can be compared by identity, not just by
    // addresses.
    Edge *self = cfg.edge(0x1010, 0x1010, COND_TAKEN);
    cfg.edge(0x1010, 0x1020, COND_NOT_TAKEN);
    analyze(cfg.func);
    ASSERT_EQ(cfg.func->loops().size(), 1u);
    Loop *l = *cfg.func->loops().begin();
    EXPECT_EQ(starts(l->entries()), (std::set<Address>{0x1010}));
    EXPECT_EQ(l->backEdges(), (std::set<Edge *>{self}));
    EXPECT_EQ(allBlocks(l), (std::set<Address>{0x1010}));
    LoopTreeNode *root = cfg.func->getLoopTree();
    ASSERT_EQ(root->children.size(), 1u);
    EXPECT_STREQ(root->children[0]->name(), "loop_1");
    EXPECT_EQ(root->children[0]->loop, l);
}

// Two sibling loops, the second with a loop nested in it. The traversal meets the sibling at the
// higher address first (edges are followed by target address, and the lower loop is reached
// only through the higher one), yet names go by smallest entry address.
TEST(LoopAnalyzer, SiblingsAndNestedLoopsAreNamedBySmallestEntry) {
    SyntheticCfg cfg;
    // entry 0x1000 -> high loop [0x3000, 0x3010] -> low loop [0x2000 .. 0x2030] -> exit 0x4000
    cfg.edge(0x1000, 0x3000);
    cfg.edge(0x3000, 0x3010);
    cfg.edge(0x3010, 0x3000, COND_TAKEN);
    // The only way into the low loop, which makes the traversal reach 0x3000 before 0x2000.
    cfg.edge(0x3010, 0x2000, COND_NOT_TAKEN);
    cfg.edge(0x2000, 0x2010);
    cfg.edge(0x2010, 0x2020);
    cfg.edge(0x2020, 0x2010, COND_TAKEN); // the nested loop
    cfg.edge(0x2020, 0x2030, COND_NOT_TAKEN);
    // Closes the outer low loop around the nested one: 0x2000 and 0x2030 belong to it alone,
    // 0x2010 and 0x2020 to both.
    cfg.edge(0x2030, 0x2000, COND_TAKEN);
    cfg.edge(0x2030, 0x4000, COND_NOT_TAKEN);
    Function *inner = cfg.callee("inner_callee", 0x9000);
    Function *outer = cfg.callee("outer_callee", 0x9100);
    Function *none = cfg.callee("loopless_callee", 0x9200);
    cfg.link(cfg.block(0x2010), cfg.block(0x9000), CALL, true);
    cfg.link(cfg.block(0x2030), cfg.block(0x9100), CALL, true);
    cfg.link(cfg.block(0x4000), cfg.block(0x9200), CALL, true);
    analyze(cfg.func);

    ASSERT_EQ(cfg.func->loops().size(), 3u);
    LoopTreeNode *root = cfg.func->getLoopTree();
    ASSERT_EQ(root->children.size(), 2u);
    // Children are in naming order, so the loop at 0x2000 comes first although it was reached
    // last.
    LoopTreeNode *l1 = root->children[0], *l2 = root->children[1];
    EXPECT_STREQ(l1->name(), "loop_1");
    EXPECT_STREQ(l2->name(), "loop_2");
    EXPECT_EQ(starts(l1->loop->entries()), (std::set<Address>{0x2000}));
    EXPECT_EQ(starts(l2->loop->entries()), (std::set<Address>{0x3000}));
    ASSERT_EQ(l1->children.size(), 1u);
    LoopTreeNode *l11 = l1->children[0];
    // A nested loop's name is its parent's name, a dot and its own number, and that number starts
    // at 1 again under each parent.
    EXPECT_STREQ(l11->name(), "loop_1.1");
    EXPECT_EQ(allBlocks(l11->loop), (std::set<Address>{0x2010, 0x2020}));
    EXPECT_EQ(allBlocks(l1->loop), (std::set<Address>{0x2000, 0x2010, 0x2020, 0x2030}));
    EXPECT_EQ(starts(l1->loop->exclusiveBlocks()), (std::set<Address>{0x2000, 0x2030}));
    EXPECT_EQ(l11->loop->parent(), l1->loop);
    EXPECT_EQ(outerLoops(cfg.func).size(), 2u);

    // Callees: in the innermost loop that holds the call, or the root.
    EXPECT_EQ(l11->callees, (std::vector<Function *>{inner}));
    EXPECT_EQ(l1->callees, (std::vector<Function *>{outer}));
    EXPECT_TRUE(l2->callees.empty());
    EXPECT_EQ(root->callees, (std::vector<Function *>{none}));
    EXPECT_FALSE(l1->loop->containsAddress(0x2010)) << "a nested loop's block is not the outer loop's own";
    EXPECT_TRUE(l1->loop->containsAddressInclusive(0x2010));

    EXPECT_EQ(root->findLoop("loop_1.1"), l11->loop);
    EXPECT_EQ(root->findLoop("loop_2"), l2->loop);
    // A name that is not in the tree gives null, and so does a null name, without a crash.
    EXPECT_EQ(root->findLoop("loop_3"), nullptr);
    EXPECT_EQ(root->findLoop(nullptr), nullptr);
}

// Entered at 0x2000 and, from outside, at 0x2010: both are entries, and the edges from inside
// the loop to either entry are back edges.
TEST(LoopAnalyzer, AnIrreducibleLoopHasBothEntriesAndTheirBackEdges) {
    SyntheticCfg cfg;
    cfg.edge(0x1000, 0x2000, COND_TAKEN);
    cfg.edge(0x1000, 0x1800, COND_NOT_TAKEN);
    // The second way in: it reaches 0x2010 without passing 0x2000, so neither of the two blocks
    // dominates the other.
    cfg.edge(0x1800, 0x2010);
    cfg.edge(0x2000, 0x2010);
    cfg.edge(0x2010, 0x2000, COND_TAKEN);
    cfg.edge(0x2010, 0x2020, COND_NOT_TAKEN);
    cfg.edge(0x2020, 0x2010, COND_TAKEN);
    cfg.edge(0x2020, 0x3000, COND_NOT_TAKEN);
    analyze(cfg.func);
    ASSERT_EQ(cfg.func->loops().size(), 1u);
    Loop *l = *cfg.func->loops().begin();
    EXPECT_EQ(starts(l->entries()), (std::set<Address>{0x2000, 0x2010}));
    // 0x2000 to 0x2010 counts although it runs to a higher address, because its target is an entry
    // and its source lies inside. The edge from 0x1800 has the same target but comes from outside,
    // so it is missing here.
    EXPECT_EQ(backEdges(l), (std::set<std::pair<Address, Address>>{{0x2010, 0x2000}, {0x2000, 0x2010}, {0x2020, 0x2010}}));
    EXPECT_EQ(allBlocks(l), (std::set<Address>{0x2000, 0x2010, 0x2020}));
}

TEST(LoopAnalyzer, CallReturnCatchAndInterproceduralEdgesMakeNoLoop) {
    struct Case {
        EdgeTypeEnum type;
        bool interproc;
        bool sink;
    };
    // Each row has just one reason to be ignored. The first three differ from ordinary edges only
    // in type, the fourth only in the interprocedural mark, the fifth only in the sink flag, so a
    // failing row names the check at fault.
    const Case cases[] = {{CALL, false, false}, {RET, false, false}, {CATCH, false, false},
                          {DIRECT, true, false}, {FALLTHROUGH, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(format(c.type));
        SyntheticCfg cfg;
        cfg.edge(0x1000, 0x1010);
        cfg.edge(0x1010, 0x1000, c.type, c.interproc)->setSink(c.sink);
        // Together with the edge back to 0x1000 this gives two chances for a loop: one over two
        // blocks and one over a single block.
        cfg.edge(0x1010, 0x1010, c.type, c.interproc)->setSink(c.sink);
        analyze(cfg.func);
        EXPECT_TRUE(cfg.func->loops().empty());
    }
}

// On reducible graphs the loops are exactly the natural loops of the dominator tree: same
// headers (the only entries), same back edges, same bodies, same nesting.
TEST(LoopAnalyzer, RandomReducibleGraphsMatchNaturalLoopsOfTheDominatorTree) {
    std::size_t loops = 0, nested = 0;
    // The seed fixes the graph, so a failure can be repeated from the number in the trace. The
    // first argument grows from 13 to 190 and the second from 2 to 17.
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Testing::Digraph g = Testing::randomReducible(10 + seed * 3, 2 + seed / 4, seed);
        std::vector<Testing::NaturalLoop> expected = Testing::naturalLoops(g);
        loops += expected.size();
        for (const Testing::NaturalLoop &nl : expected)
            nested += nl.parent >= 0;
        SyntheticCfg cfg;
        cfg.build(g);
        analyze(cfg.func);
        ASSERT_EQ(cfg.func->loops().size(), expected.size());
        std::map<Address, Loop *> byHeader;
        for (Loop *l : cfg.func->loops()) {
            // Must be fatal: the next line takes the first entry as the header, which means
            // something only if there is exactly one.
            ASSERT_EQ(l->entries().size(), 1u);
            byHeader[(*l->entries().begin())->start()] = l;
        }
        for (const Testing::NaturalLoop &nl : expected) {
            // Indexing the map with an unknown header adds a null pointer, which the next check
            // turns into a readable failure.
            Loop *l = byHeader[SyntheticCfg::nodeAddr(nl.header)];
            ASSERT_NE(l, nullptr) << "no loop at header " << nl.header;
            std::set<Address> body;
            for (unsigned v : nl.body)
                body.insert(SyntheticCfg::nodeAddr(v));
            EXPECT_EQ(allBlocks(l), body) << "header " << nl.header;
            std::set<std::pair<Address, Address>> be;
            for (const auto &e : nl.backEdges)
                be.insert({SyntheticCfg::nodeAddr(e.first), SyntheticCfg::nodeAddr(e.second)});
            EXPECT_EQ(backEdges(l), be) << "header " << nl.header;
            // The expected parent is an index into the same vector, negative for an outermost
            // loop. It is translated by way of its header into the analyzer's own loop, or into
            // null.
            Loop *parent = nl.parent < 0 ? nullptr : byHeader[SyntheticCfg::nodeAddr(expected[nl.parent].header)];
            EXPECT_EQ(l->parent(), parent) << "header " << nl.header;
        }
        // The tree mirrors the nesting: every loop once, children under their parents.
        std::vector<LoopTreeNode *> work{cfg.func->getLoopTree()};
        // Counts children as they are pushed. The root is never counted, so the total must equal
        // the number of loops.
        std::size_t nodes = 0;
        while (!work.empty()) {
            LoopTreeNode *n = work.back();
            work.pop_back();
            for (LoopTreeNode *c : n->children) {
                // Holds at the top as well: the root has a null loop, and an outermost loop has a
                // null parent.
                EXPECT_EQ(c->loop->parent(), n->loop);
                // Searching by name from the root must lead back to this same loop, which fails if
                // two nodes share a name.
                EXPECT_EQ(cfg.func->getLoopTree()->findLoop(c->name()), c->loop);
                work.push_back(c);
                ++nodes;
            }
        }
        EXPECT_EQ(nodes, expected.size());
    }
    // The graphs exercise what they are for.
    EXPECT_GT(loops, 200u);
    // Without these minimums the test could pass on graphs that have hardly any loops or nesting
    // to compare.
    EXPECT_GT(nested, 50u);
}

// With a recursion for each block, a path this long could exhaust the stack, so reaching the
// checks at all is part of the test.
TEST(LoopAnalyzer, AHundredThousandBlockChainIsAnalysedWithoutDeepRecursion) {
    const unsigned n = 100000;
    SyntheticCfg cfg;
    cfg.build(Testing::chainWithLoop(n));
    analyze(cfg.func);
    ASSERT_EQ(cfg.func->loops().size(), 2u);
    std::map<Address, Loop *> byHeader;
    for (Loop *l : cfg.func->loops())
        byHeader[(*l->entries().begin())->start()] = l;
    Loop *big = byHeader[SyntheticCfg::nodeAddr(n / 2)];
    ASSERT_NE(big, nullptr);
    // The large loop runs from node 50000 to node 99999, so it holds 100000 - 50000 = 50000
    // blocks, none of them in a nested loop.
    EXPECT_EQ(big->exclusiveBlocks().size(), n - n / 2);
    EXPECT_EQ(backEdges(big), (std::set<std::pair<Address, Address>>{
                                  {SyntheticCfg::nodeAddr(n - 1), SyntheticCfg::nodeAddr(n / 2)}}));
    // The second loop is node 1 alone, with an edge to itself.
    EXPECT_EQ(allBlocks(byHeader[SyntheticCfg::nodeAddr(1)]), (std::set<Address>{SyntheticCfg::nodeAddr(1)}));
}

// The function owns its tree: a second hierarchy replaces the first, which is freed (the leak
// checker of the address sanitizer sees it otherwise).
TEST(LoopAnalyzer, ASecondHierarchyReplacesTheFirst) {
    SyntheticCfg cfg;
    cfg.edge(0x1000, 0x1000);
    LoopAnalyzer la(cfg.func);
    la.analyzeLoops();
    la.createLoopHierarchy();
    // Kept only to compare addresses; it must not be read through once the second hierarchy has
    // been built.
    LoopTreeNode *first = cfg.func->getLoopTree();
    la.createLoopHierarchy();
    EXPECT_NE(cfg.func->getLoopTree(), first);
    ASSERT_EQ(cfg.func->getLoopTree()->children.size(), 1u);
    // Numbering starts again with each hierarchy: the loop is loop_1 once more, not loop_2.
    EXPECT_STREQ(cfg.func->getLoopTree()->children[0]->name(), "loop_1");
}

TEST(LoopTreeNode, NamesCalleesAndSearch) {
    SyntheticCfg cfg;
    Function *g = cfg.callee("g", 0x9000);
    Function *h = cfg.callee("h", 0x9100);
    // The loops live on the stack and the nodes only point at them, so they are declared before
    // the root and outlive the tree.
    Loop outer(cfg.func), inner(cfg.func);
    std::string n = "loop_7";
    LoopTreeNode root(nullptr, nullptr);
    EXPECT_EQ(root.loopName, nullptr);
    LoopTreeNode *child = new LoopTreeNode(&outer, n.c_str());
    // Changes the buffer that was passed as the name. A node that had kept the pointer would now
    // read "Xoop_7".
    n[0] = 'X';
    EXPECT_STREQ(child->name(), "loop_7") << "the name is a private copy";
    child->children.push_back(new LoopTreeNode(&inner, "loop_7.1"));
    root.children.push_back(child);
    child->callees = {g, h};
    EXPECT_EQ(root.findLoop("loop_7.1"), &inner);
    EXPECT_EQ(root.findLoop("loop_7"), &outer);
    EXPECT_EQ(root.findLoop("nope"), nullptr);
    // Starts with one element to show that getCallees adds to the vector and does not clear it.
    std::vector<Function *> out{h};
    EXPECT_TRUE(child->getCallees(out));
    EXPECT_EQ(out, (std::vector<Function *>{h, g, h})) << "appended after what the vector held";
    EXPECT_EQ(child->numCallees(), 2u);
    EXPECT_STREQ(child->getCalleeName(1), "h");
}

// Each EXPECT_DEATH statement runs in a child process, so the abort does not end the test run. The
// second argument is a regular expression matched against stderr, hence the escaped brackets.
TEST(LoopTreeNodeDeathTest, PreconditionsStopTheProcess) {
    SyntheticCfg cfg;
    Loop l(cfg.func);
    LoopTreeNode root(nullptr, nullptr);
    EXPECT_DEATH(root.name(), "loop != NULL");
    LoopTreeNode node(&l, "loop_1");
    // One null callee serves both checks below: index 1 is past the end, while index 0 is in range
    // but holds null.
    node.callees.push_back(nullptr);
    EXPECT_DEATH(node.getCalleeName(1), "i < callees.size\\(\\)");
    EXPECT_DEATH(node.getCalleeName(0), "callees\\[i\\] != NULL");
}

} // namespace
