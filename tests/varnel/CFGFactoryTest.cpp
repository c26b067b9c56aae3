/*
 * Checks how a CFG factory makes, records, unlinks and frees functions, blocks and edges, after a
 * first test of the printed names of edge types and states. The counted object types report their
 * destruction to a shared Counts, and CountingFactory overrides the factory's virtual operations
 * to build them and to count the frees that pass through it. Tests create objects through the
 * underscore operations, then compare the factory's records or the counters with what was made.
 * Counts has to outlive the factory, because object destructors write to it during cleanup, so it
 * sits in the fixture while factories are locals, often in an inner scope that ends before the
 * final checks.
 */
#include "CFGFactory.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

using namespace Travex;
using namespace Travex::Varnel;

namespace {

TEST(CFGFactoryNames, EdgeTypesAndStatesPrintByName) {
    // Values 0 to 9 have names; 10, the first value past them, and 0xffff pin the fallback text.
    const std::map<unsigned, const char *> types = {
        {0, "call"},     {1, "cond_taken"}, {2, "cond_not_taken"}, {3, "indirect"}, {4, "direct"},
        {5, "fallthrough"}, {6, "catch"},   {7, "call_ft"},        {8, "ret"},      {9, "noedge"},
        {10, "<unknown>"},  {0xffff, "<unknown>"}};
    for (const auto &t : types)
        EXPECT_EQ(format(static_cast<EdgeTypeEnum>(t.first)), t.second) << t.first;
    // 4 and -1 lie just outside the named range 0 to 3 on either side, so both ends of the
    // fallback are covered.
    const std::map<int, const char *> states = {{0, "ok"},
                                                {1, "destroyed from callback"},
                                                {2, "destroyed fallthrough from non-returning call/syscall"},
                                                {3, "destroyed during global cleanup"},
                                                {4, "ERROR: unknown state"},
                                                {-1, "ERROR: unknown state"}};
    for (const auto &s : states)
        EXPECT_EQ(to_str(static_cast<EdgeState>(s.first)), s.second) << s.first;
}

// Objects that count their destruction, made and freed through the virtual operations.
struct Counts {
    // Keyed by object address, with a count per key so that a second destruction would show as 2.
    // An address may be reused after a free, so tests that read this map make all their objects
    // before destroying the first one.
    std::map<const void *, int> destroyed;
    // These are raised only in CountingFactory's overrides, so they count calls through the
    // virtual operations, while the map above counts destructors that really ran.
    int freedEdges = 0, freedBlocks = 0, freedFuncs = 0, madeBlocks = 0;
};

struct CountedEdge : Edge {
    CountedEdge(Counts &c, Block *s, Block *t, EdgeTypeEnum type) : Edge(s, t, type), counts(c) {}
    // The base destructor is virtual, so deleting through an Edge pointer still reaches this
    // count.
    ~CountedEdge() override { ++counts.destroyed[this]; }
    Counts &counts;
};

struct CountedBlock : Block {
    CountedBlock(Counts &c, CodeObject *o, CodeRegion *r, Address a, Function *f) : Block(o, r, a, f), counts(c) {}
    ~CountedBlock() override { ++counts.destroyed[this]; }
    // The edge reads its target address through this operation.
    Address low() const override { return start() + 0x40; }
    Counts &counts;
};

struct CountedFunction : Function {
    CountedFunction(Counts &c, Address a, std::string n, CodeObject *o)
        : Function(a, std::move(n), o, nullptr, nullptr), counts(c) {}
    ~CountedFunction() override { ++counts.destroyed[this]; }
    Counts &counts;
};

class CountingFactory : public CFGFactory {
public:
    explicit CountingFactory(Counts &c) : counts(c) {}

protected:
    // The source kind, region and instruction source are ignored here, so a kind found on the
    // finished function must have been set by the caller of this operation.
    Function *mkfunc(Address a, FuncSource, std::string n, CodeObject *o, CodeRegion *, InstructionSource *) override {
        return new CountedFunction(counts, a, std::move(n), o);
    }
    Block *mkblock(Function *f, CodeRegion *r, Address a) override {
        ++counts.madeBlocks;
        // A null function is accepted and gives a block with a null code object.
        return new CountedBlock(counts, f ? f->obj() : nullptr, r, a, f);
    }
    Edge *mkedge(Block *s, Block *t, EdgeTypeEnum type) override { return new CountedEdge(counts, s, t, type); }
    // The sink starts at the all-ones address and belongs to no function. It leaves madeBlocks
    // alone, so that counter reflects mkblock only.
    Block *mksink(CodeObject *o, CodeRegion *r) override { return new CountedBlock(counts, o, r, ~Address(0), nullptr); }
    void free_func(Function *f) override {
        ++counts.freedFuncs;
        // The base operation does the actual freeing, which runs the counted destructor; without
        // this call the object would be counted as freed but never destroyed.
        CFGFactory::free_func(f);
    }
    void free_block(Block *b) override {
        ++counts.freedBlocks;
        CFGFactory::free_block(b);
    }
    void free_edge(Edge *e) override {
        ++counts.freedEdges;
        CFGFactory::free_edge(e);
    }

private:
    Counts &counts;
};

class CFGFactoryTest : public ::testing::Test {
protected:
    CFGFactoryTest() : source(Arch_x86_64), obj(&source) {}
    // Declared before obj, whose constructor takes its address; members are built in declaration
    // order and destroyed in reverse.
    CodeSource source;
    CodeObject obj;
    Counts counts;
};

TEST_F(CFGFactoryTest, AnEdgeStartsUnlinkedWithItsEndsTypeAndTargetAddress) {
    CountingFactory fact(counts);
    Function *f = fact._mkfunc(0x400, HINT, "f", &obj, nullptr, &source);
    Block *a = fact._mkblock(f, nullptr, 0x400);
    Block *b = fact._mkblock(f, nullptr, 0x500);
    Edge *e = fact._mkedge(a, b, COND_TAKEN);
    // An edge in no list holds these two marker words instead of real links, so they must not be
    // followed. destroy_edge puts the same words back when it unlinks an edge.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e->next), 0x111u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e->prev), 0x222u);
    EXPECT_EQ(e->src(), a);
    EXPECT_EQ(e->trg(), b);
    EXPECT_EQ(e->parseData(), obj.parse_data());
    EXPECT_EQ(e->trg_addr(), 0x540u) << "the target address comes from the block's low()";
    EXPECT_EQ(e->type(), COND_TAKEN);
    EXPECT_FALSE(e->sinkEdge());
    EXPECT_FALSE(e->interproc());
}

TEST_F(CFGFactoryTest, UnderscoreOperationsMakeThroughTheVirtualsAndRecordEverything) {
    CountingFactory fact(counts);
    Function *f = fact._mkfunc(0x400, GAP, "g", &obj, nullptr, &source);
    EXPECT_EQ(f->src(), GAP) << "the source kind is stored by _mkfunc";
    EXPECT_NE(dynamic_cast<CountedFunction *>(f), nullptr);
    Block *viaMk = fact._mkblock(f, nullptr, 0x400);
    // This overload takes the code object instead of a function, so the block starts with an empty
    // function list and is not a CountedBlock.
    Block *direct = fact._mkblock(&obj, nullptr, 0x410);
    Block *sinkBlock = fact._mksink(&obj, nullptr);
    EXPECT_EQ(counts.madeBlocks, 1) << "the code-object form makes its block without mkblock";
    EXPECT_NE(dynamic_cast<CountedBlock *>(viaMk), nullptr);
    EXPECT_EQ(dynamic_cast<CountedBlock *>(direct), nullptr);
    EXPECT_TRUE(direct->funcs().empty());
    ASSERT_EQ(viaMk->funcs().size(), 1u);
    EXPECT_EQ(viaMk->funcs()[0], f);
    EXPECT_EQ(sinkBlock->start(), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_TRUE(sinkBlock->funcs().empty());
    EXPECT_EQ(sinkBlock->obj(), &obj);
    Edge *e = fact._mkedge(viaMk, sinkBlock, CALL);

    // A set keeps the check independent of the order in which the factory chains its records.
    std::set<Block *> recorded;
    for (auto *r = fact.blockRecords(); r; r = CFGFactory::nextRecord(r))
        recorded.insert(r->object);
    EXPECT_EQ(recorded, (std::set<Block *>{viaMk, direct, sinkBlock})) << "sinks are recorded with the blocks";
    ASSERT_NE(fact.edgeRecords(), nullptr);
    EXPECT_EQ(fact.edgeRecords()->object, e);
    EXPECT_EQ(fact.funcRecords()->object, f);
}

TEST_F(CFGFactoryTest, AnEdgeDestroyedFromACallbackIsUnlinkedAndFreedOnceAtCleanup) {
    // Declared outside the scope so that its address can still serve as a map key after cleanup;
    // by then it must not be dereferenced.
    Edge *e;
    {
        CountingFactory fact(counts);
        Function *f = fact._mkfunc(0x400, HINT, "f", &obj, nullptr, &source);
        Block *a = fact._mkblock(f, nullptr, 0x400);
        ParseList list;
        Edge *before = fact._mkedge(a, a, DIRECT);
        e = fact._mkedge(a, a, FALLTHROUGH);
        Edge *after = fact._mkedge(a, a, CALL_FT);
        // Pushing to the front in reverse leaves the order before, e, after, so e has a neighbour
        // on each side.
        list.push_front(after);
        list.push_front(e);
        list.push_front(before);

        // With destroyed_cb the edge is only unlinked and marked; its memory stays valid until the
        // factory cleans up, which is why its words can be read next.
        fact.destroy_edge(e, destroyed_cb);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e->next), 0x111u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e->prev), 0x222u);
        EXPECT_EQ(before->next, after) << "the neighbours are linked past it";
        // prev holds the address of the pointer that leads to this object, not the previous object
        // itself. That lets an edge be unlinked without being told which list it is in.
        EXPECT_EQ(after->prev, &before->next);
        EXPECT_EQ(counts.freedEdges, 0);
        // count() is used because indexing the map would insert an entry for an edge that has not
        // been destroyed.
        EXPECT_EQ(counts.destroyed.count(e), 0u) << "still allocated";

        // Unlinking an object in no list changes nothing but its (already marked) words.
        fact.destroy_edge(e, destroyed_noreturn);
        EXPECT_EQ(before->next, after);
        EXPECT_EQ(counts.freedEdges, 0);

        // destroyed_all frees at once, unlike the two states used on e. This edge is first in the
        // list, so the head itself has to move on to after.
        fact.destroy_edge(before, destroyed_all);
        EXPECT_EQ(list.front(), after);
        EXPECT_EQ(counts.freedEdges, 1);
        ParseList::unlink(after);
        EXPECT_TRUE(list.empty()) << "the head took the end mark of the last object";
    }
    // The factory's own destructor runs after the derived one, so cleanup frees through the
    // base free operations: the objects' destructors still count each one.
    EXPECT_EQ(counts.destroyed.size(), 5u);
    EXPECT_EQ(counts.destroyed[e], 1);
    for (const auto &d : counts.destroyed)
        EXPECT_EQ(d.second, 1) << "object freed " << d.second << " times";
}

// destroy_all skips what an earlier destroy freed; under the address sanitizer a second free of
// any object stops the test.
TEST_F(CFGFactoryTest, DestroyedObjectsAreNotDestroyedAgainByCleanup) {
    {
        CountingFactory fact(counts);
        Function *f = fact._mkfunc(0x400, HINT, "f", &obj, nullptr, &source);
        Function *g = fact._mkfunc(0x800, HINT, "g", &obj, nullptr, &source);
        Block *a = fact._mkblock(f, nullptr, 0x400);
        Block *b = fact._mkblock(f, nullptr, 0x410);
        Edge *e1 = fact._mkedge(a, b, DIRECT);
        fact._mkedge(b, a, DIRECT);
        // The block goes first while both edges still name it as an end, so destroying e1
        // afterwards has to work without reading its target.
        fact.destroy_block(b);
        fact.destroy_func(g);
        fact.destroy_edge(e1, destroyed_all);
        EXPECT_EQ(counts.freedBlocks, 1);
        EXPECT_EQ(counts.freedFuncs, 1);
        EXPECT_EQ(counts.freedEdges, 1);
        // Called while the derived factory is still alive, so these frees do pass through the
        // counting overrides. Each counter goes from 1 to 2: a, f and the second edge are what
        // remained.
        fact.destroy_all();
        EXPECT_EQ(counts.freedBlocks, 2);
        EXPECT_EQ(counts.freedFuncs, 2);
        EXPECT_EQ(counts.freedEdges, 2);
        fact.destroy_all();
        // The total stays at 2 + 2 + 2 = 6, so a repeated cleanup finds nothing left to free.
        EXPECT_EQ(counts.freedBlocks + counts.freedFuncs + counts.freedEdges, 6);
    }
    EXPECT_EQ(counts.destroyed.size(), 6u);
    for (const auto &d : counts.destroyed)
        EXPECT_EQ(d.second, 1);
}

TEST_F(CFGFactoryTest, AnEmptyFactoryFreesNothing) {
    { CountingFactory fact(counts); }
    // The map is the telling check here, since frees made by the base destructor bypass the
    // overrides and would leave the three counters at zero.
    EXPECT_TRUE(counts.destroyed.empty());
    EXPECT_EQ(counts.freedEdges + counts.freedBlocks + counts.freedFuncs, 0);
}

// The destroy operations take the factory's lock again while destroy_all holds it, and a
// caller may hold it around them.
TEST_F(CFGFactoryTest, TheFactoryLockIsRecursive) {
    CountingFactory fact(counts);
    Function *f = fact._mkfunc(0x400, HINT, "f", &obj, nullptr, &source);
    fact.lock();
    fact.lock();
    // The lock is already held twice by this thread when destroy_func takes it again; a
    // non-recursive lock would block here. Each lock() needs its own unlock().
    fact.destroy_func(f);
    fact.unlock();
    fact.unlock();
    EXPECT_EQ(counts.freedFuncs, 1);
}

} // namespace
