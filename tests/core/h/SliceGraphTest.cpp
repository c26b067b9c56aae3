// What edges, slice nodes and slicers release when they go, and the predicates' default.
#include "slicing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace Travex;

namespace {

// Builds an assignment from just an address and the register it writes, with no instruction or
// inputs.
Assignment::Ptr assign(std::uint64_t addr, const MachRegister &r) {
    return Assignment::Ptr(new Assignment(addr, AbsRegion(Absloc(r))));
}

// A closing newline adds no empty last entry and empty text gives no entries, so the size is the
// number of lines printed.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

bool tableHolds(AnnotationClassID id, const void *object) {
    // The outer table is indexed by class id and may be shorter than the id or hold null for a
    // class, so both are checked before the lookup by object address. The lookup adds no entry.
    AnnotatableSparse::annos_t &annos = *AnnotatableSparse::getAnnos();
    return id < annos.size() && annos[id] && annos[id]->count(object);
}

// The removal line: "<header path>[530]:  Sparse(<address>) dtor remove <class>-<id>".
std::string removal(const void *object, const std::string &cls, unsigned id) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "Annotatable.h[530]:  Sparse(%p) dtor remove %s-%u", object,
                  cls.c_str(), id);
    return buf;
}

// The size test comes first because the unsigned subtraction would wrap for a shorter string. Only
// the tail is compared since the path before the header's name depends on the build.
bool endsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Adds nothing to Node but a way to create one, for the tests that need only edge ends.
struct Dummy : Node {
    static Node::Ptr create() { return Node::Ptr(new Dummy); }
};

class SliceGraph : public ::testing::Test {
protected:
    // The flag is global, so it is cleared after each test, even one stopped by an assertion;
    // otherwise later tests would print removal lines.
    void TearDown() override { setAnnotationDebugFlag(false); }
};

TEST_F(SliceGraph, EdgeLeavesEveryAnnotationTableItWasIn) {
    static AnnotationClassBase first("slice-test-first");
    // Registered between the other two and never used on an edge, so removal has to cope with a
    // class that has no entry for it.
    static AnnotationClassBase unused("slice-test-unused");
    static AnnotationClassBase second("slice-test-second");
    int value1 = 1, value2 = 2;
    Node::Ptr a = Dummy::create(), b = Dummy::create();
    Edge::Ptr keep = Edge::createEdge(a, b);
    keep->addAnnotation(&value1, second);

    Edge::Ptr e = Edge::createEdge(a, b);
    // The tables are keyed by the address of this base part, which may differ from the Edge's own
    // address, so the cast matters. It must be taken while the edge is alive.
    const void *where = static_cast<const AnnotatableSparse *>(e.get());
    e->addAnnotation(&value1, first);
    e->addAnnotation(&value2, second);
    ASSERT_EQ(e->getAnnotation(second), &value2);
    ASSERT_TRUE(tableHolds(first.getID(), where));

    ::testing::internal::CaptureStderr();
    // This is the only owner, so the edge's destructor runs here, and with debugging off it must
    // print nothing.
    e.reset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(tableHolds(first.getID(), where));
    EXPECT_FALSE(tableHolds(second.getID(), where));
    // Other objects keep theirs.
    EXPECT_EQ(keep->getAnnotation(second), &value1);
}

TEST_F(SliceGraph, EdgeRemovalIsReportedPerTableWhenAnnotationDebuggingIsOn) {
    // On the heap, unlike the other two, so that the test can destroy it early.
    AnnotationClassBase *gone = new AnnotationClassBase("slice-test-gone");
    static AnnotationClassBase empty("slice-test-empty");
    static AnnotationClassBase kept("slice-test-kept");
    int value = 7;
    Node::Ptr a = Dummy::create(), b = Dummy::create();
    Edge::Ptr e = Edge::createEdge(a, b);
    const void *where = static_cast<const AnnotatableSparse *>(e.get());
    e->addAnnotation(&value, kept);
    // Annotated after kept though its class was registered first; the expected output therefore
    // proves id order rather than order of annotation.
    e->addAnnotation(&value, *gone);
    // The id has to be read before the class is deleted, as the checks below still need it.
    const unsigned goneID = gone->getID();
    // The class goes away while its table still holds the edge.
    delete gone;

    // Switched on just before the release, so that only lines from the edge's removal are
    // captured.
    setAnnotationDebugFlag(true);
    ::testing::internal::CaptureStderr();
    e.reset();
    std::vector<std::string> out = lines(::testing::internal::GetCapturedStderr());
    // Tables in id order; the class without an entry for the edge says nothing.
    ASSERT_EQ(out.size(), 2u);
    // A deleted class has no name left to print, so a fixed text stands in for it while the old id
    // is still reported.
    EXPECT_TRUE(endsWith(out[0], removal(where, "bad_anno_id", goneID))) << out[0];
    EXPECT_TRUE(endsWith(out[1], removal(where, "slice-test-kept", kept.getID()))) << out[1];
    EXPECT_FALSE(tableHolds(kept.getID(), where));
    EXPECT_FALSE(tableHolds(goneID, where));
}

TEST_F(SliceGraph, EdgesNeverKeepTheirNodesAlive) {
    Node::Ptr a = Dummy::create(), b = Dummy::create();
    Edge::Ptr e = Edge::createEdge(a, b);
    // Nodes own their edges, so an edge that owned its nodes would form a cycle and neither would
    // be freed.
    a->addOutEdge(e);
    b->addInEdge(e);
    EXPECT_EQ(e->source(), a);
    EXPECT_EQ(e->target(), b);
    boost::weak_ptr<Node> watchA = a;
    a.reset();
    // Node a goes although both e and b still hold the edge that started at it.
    EXPECT_TRUE(watchA.expired());
    EXPECT_FALSE(e->source());
    EXPECT_EQ(e->target(), b);
}

TEST_F(SliceGraph, SliceNodeReleasesItsAssignmentAndItsEdges) {
    Assignment::Ptr asg = assign(0x401000, x86_64::rax);
    SliceNode::Ptr n = SliceNode::create(asg, nullptr, nullptr);
    SliceNode::Ptr m = SliceNode::create(assign(0x401004, x86_64::rbx), nullptr, nullptr);
    EXPECT_EQ(n->addr(), 0x401000u);
    // A node without an assignment answers address 0 instead of dereferencing null.
    EXPECT_EQ(SliceNode::create(Assignment::Ptr(), nullptr, nullptr)->addr(), 0u);

    Edge::Ptr in = Edge::createEdge(m, n), out = Edge::createEdge(n, m);
    // The edge in is stored in both nodes, but out only in n; this difference decides which one
    // survives below.
    n->addInEdge(in);
    m->addOutEdge(in);
    n->addOutEdge(out);
    boost::weak_ptr<Edge> watchIn = in, watchOut = out;
    // The local pointers must go first, or they would keep both edges alive whatever the nodes do.
    in.reset();
    out.reset();
    // One count is the local pointer's, the other the node's.
    EXPECT_EQ(asg.use_count(), 2);

    n.reset();
    EXPECT_EQ(asg.use_count(), 1);
    // The edge only n held is gone; the one m holds too is still there, its source now empty.
    EXPECT_TRUE(watchOut.expired());
    ASSERT_FALSE(watchIn.expired());
    EXPECT_FALSE(watchIn.lock()->target());
    EXPECT_EQ(watchIn.lock()->source(), m);
}

TEST_F(SliceGraph, PredicatesNeverWidenUnlessTheySaySo) {
    struct Widening : Slicer::Predicates {
        // The null test comes first, since a predicate may be handed an empty assignment.
        bool widenAtPoint(Assignment::Ptr a) override { return a && a->addr() == 0x10; }
    };
    Slicer::Predicates plain;
    Widening widening;
    // Calling through the base class shows that the override is reached by virtual dispatch.
    Slicer::Predicates &asBase = widening;
    const Assignment::Ptr cases[] = {assign(0x10, x86_64::rax), assign(0x20, x86_64::rax),
                                     Assignment::Ptr()};
    for (const Assignment::Ptr &a : cases)
        EXPECT_FALSE(plain.widenAtPoint(a));
    EXPECT_TRUE(asBase.widenAtPoint(cases[0]));
    EXPECT_FALSE(asBase.widenAtPoint(cases[1]));
}

TEST_F(SliceGraph, SlicerReleasesWhatItHoldsAndWritesNothing) {
    Assignment::Ptr start = assign(0x400000, x86_64::rsp);
    Assignment::Ptr other = assign(0x3ffff0, x86_64::rbp);
    boost::weak_ptr<SliceNode> watch;
    // With debugging on, an annotation removed during the teardown would print a line, so the
    // empty output below means something.
    setAnnotationDebugFlag(true);
    ::testing::internal::CaptureStderr();
    {
        // The inner scope ends the slicer and the local node pointer before the final counts are
        // checked.
        Slicer slicer(start, nullptr, nullptr);
        // The node belongs to the element's assignment, not to its region: the second call passes
        // an empty region and still gets the same node.
        SliceNode::Ptr n = slicer.createNode(Slicer::Element(nullptr, nullptr, start->out(), other));
        // One node per assignment.
        EXPECT_EQ(slicer.createNode(Slicer::Element(nullptr, nullptr, AbsRegion(), other)), n);
        watch = n;
        EXPECT_EQ(start.use_count(), 2);
        // The local pointer is one; the other two are held by the slicer and its node, as the
        // temporary elements are gone by now.
        EXPECT_EQ(other.use_count(), 3);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(start.use_count(), 1);
    EXPECT_EQ(other.use_count(), 1);
}

TEST(Graph, EntryAndExitNodesFollowTheEdgesAndDeletingANodeUnlinksIt) {
    // a -> b -> c, a -> c.
    Graph::Ptr g = Graph::createGraph();
    SliceNode::Ptr a = SliceNode::create(assign(0x10, x86_64::rax), nullptr, nullptr);
    SliceNode::Ptr b = SliceNode::create(assign(0x20, x86_64::rbx), nullptr, nullptr);
    SliceNode::Ptr c = SliceNode::create(assign(0x30, x86_64::rcx), nullptr, nullptr);
    g->insertPair(a, b);
    g->insertPair(b, c);
    g->insertPair(a, c);
    // The node is already there from insertPair, so adding it again is refused and the size stays
    // 3.
    EXPECT_FALSE(g->addNode(a));
    EXPECT_EQ(g->size(), 3u);
    // Nodes are listed in the order they were first inserted.
    EXPECT_EQ(g->allNodes(), (Graph::NodeList{a, b, c}));
    EXPECT_TRUE(g->entryNodes().empty());
    // Inserting edges does not fill the entry and exit lists. This call does: a has no incoming
    // edge and c no outgoing one.
    g->adjustEntryAndExitNodes();
    EXPECT_EQ(g->entryNodes(), Graph::NodeList{a});
    EXPECT_EQ(g->exitNodes(), Graph::NodeList{c});
    EXPECT_TRUE(g->isExitNode(c));
    EXPECT_FALSE(g->isExitNode(b));
    // Deleting through a pointer that is the graph's own list element.
    g->deleteNode(g->allNodes()[1]);
    EXPECT_EQ(g->allNodes(), (Graph::NodeList{a, c}));
    // Node a had edges to b and c and keeps the one to c, which in turn loses its edge from b.
    EXPECT_EQ(a->outs().size(), 1u);
    EXPECT_EQ(c->ins().size(), 1u);
    EXPECT_TRUE(b->ins().empty() && b->outs().empty());
    // Here the argument is an element of the exit list, which must also drop the node without
    // another adjust call.
    g->deleteNode(g->exitNodes()[0]);
    EXPECT_TRUE(g->exitNodes().empty());
    EXPECT_TRUE(a->outs().empty());
    g->clearEntryNodes();
    EXPECT_TRUE(g->entryNodes().empty());
    // Node c was deleted above, so making it an entry also puts it back in the graph: with a that
    // makes 2.
    g->insertEntryNode(c);
    EXPECT_EQ(g->entryNodes(), Graph::NodeList{c});
    EXPECT_EQ(g->size(), 2u);
}

} // namespace
