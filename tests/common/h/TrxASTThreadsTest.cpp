// Nodes shared across threads: owners are taken and released concurrently, the last one in
// whichever thread it happens to be.
#include "TrxAST.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Travex;
using namespace Travex::Sollux;

namespace {

// Only the second child is shared; the rest is new on each call. With a leaf of 8 and size 64 the
// text is <add>(<deref:64>(<V(x86_64::rsp:400000)>,<1:1>,),<8:64>,).
AST::Ptr sampleTree(const AST::Ptr &sharedLeaf) {
    return OmberAST::create(
        OMBEROperation(OMBEROperation::opAdd),
        OmberAST::create(OMBEROperation(OMBEROperation::opDeref, 64),
                         VariableAST::create(AbsRegion(Absloc(x86_64::rsp)), 0x400000),
                         ConstantAST::create(1, 1)),
        sharedLeaf);
}

TEST(TrxASTThreads, SharedNodesAreReadAndReleasedFromManyThreads) {
    const int threads = 4, rounds = 2000;
    AST::Ptr leaf = ConstantAST::create(8, 64);
    AST::Ptr tree = sampleTree(leaf);
    const std::string text = tree->format();
    // Workers only count failures; the total is checked once, after they have all been joined.
    std::atomic<int> mismatches{0};

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Equal in content to tree but a separate object, so the comparison below walks both
            // trees down to the leaf they share.
            AST::Ptr mine = sampleTree(leaf);
            for (int i = 0; i < rounds; ++i) {
                AST::Ptr copy = tree;
                AST::Ptr self = copy->child(0)->child(0)->shared_from_this();
                if (copy->format() != text || !(*copy == *mine) || !self)
                    ++mismatches;
                // Trees built here share the leaf with every other thread's trees.
                AST::Ptr extra = OmberAST::create(OMBEROperation(OMBEROperation::opNegate),
                                                  leaf->shared_from_this());
                // Threads rebuild in different rounds: thread 2 at 2, 99, 196 and so on. The child
                // of extra is leaf itself, so the new tree still equals the old.
                if (i % 97 == t)
                    mine = sampleTree(extra->child(0));
            }
        });
    for (std::thread &w : workers)
        w.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Exact only after the joins: the owners left are leaf and the tree's second child.
    EXPECT_EQ(leaf.use_count(), 2);
}

TEST(TrxASTThreads, LastOwnerInAnotherThreadFreesTheTree) {
    AST::Ptr leaf = ConstantAST::create(3);
    boost::weak_ptr<AST> watch;
    {
        AST::Ptr tree = sampleTree(leaf);
        watch = tree;
        std::vector<std::thread> workers;
        // Each closure owns the tree through its own copy of the pointer, released when its thread
        // is done.
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([held = tree] { (void)held->format(); });
        // Dropped before the joins, so a worker may be the last owner and free the nodes.
        tree.reset();
        for (std::thread &w : workers)
            w.join();
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(leaf.use_count(), 1);
}

} // namespace
