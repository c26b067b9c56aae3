// The patching library's makers, its loops and loop tree over a real loop analysis of a hand-built
// function with a loop, a nested loop and a loop nested in that, and its trace channels (each
// case in a child of its own: the set-up reads the environment once per process).
#include "CFGMaker.h"
#include "../common/ChildRun.h"
#include "LoopAnalyzer.h"
#include "LoopTreeNode.h"
#include "PatchLoop.h"
#include "PatchLoopTreeNode.h"
#include "PointMaker.h"
#include "ostrel_debug.h"
#include "../varnel/support/SyntheticCfg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Travex;
using namespace Travex::Ostrel;
using Travex::Testing::SyntheticCfg;

namespace {

// ---- Point makers ----

// Records each factory call: which one, and the manager's use count during the call.
class RecordingPointMaker : public PointMaker {
public:
    using PointMaker::PointMaker;
    // Holds the kind noted by the latest factory call. It is not reset between calls, so it is to
    // be read right after the createPoint it belongs to.
    Point::Made called = Point::Unmade;
    long useCountInCall = 0;

protected:
    // The overrides note the call and then hand on to the base class, so a real point comes back
    // and its members can be checked too. The manager arrives by value, which means the copy made
    // for this call is already in the count that is noted.
    Point *mkFuncPoint(Point::Type t, PatchMgrPtr m, PatchFunction *f) override {
        note(Point::OfFunc, m);
        return PointMaker::mkFuncPoint(t, m, f);
    }
    Point *mkFuncSitePoint(Point::Type t, PatchMgrPtr m, PatchFunction *f, PatchBlock *b) override {
        note(Point::OfFuncSite, m);
        return PointMaker::mkFuncSitePoint(t, m, f, b);
    }
    Point *mkBlockPoint(Point::Type t, PatchMgrPtr m, PatchBlock *b, PatchFunction *f) override {
        note(Point::OfBlock, m);
        return PointMaker::mkBlockPoint(t, m, b, f);
    }
    Point *mkInsnPoint(Point::Type t, PatchMgrPtr m, PatchBlock *b, Address a, Brennac::Instruction i,
                       PatchFunction *f) override {
        note(Point::OfInsn, m);
        return PointMaker::mkInsnPoint(t, m, b, a, i, f);
    }
    Point *mkEdgePoint(Point::Type t, PatchMgrPtr m, PatchEdge *e, PatchFunction *f) override {
        note(Point::OfEdge, m);
        return PointMaker::mkEdgePoint(t, m, e, f);
    }

private:
    // Takes the pointer by reference so that noting it does not raise the count being measured.
    void note(Point::Made what, const PatchMgrPtr &m) {
        called = what;
        useCountInCall = m.use_count();
    }
};

// A location whose members are all set and all distinct.
struct FullLocation {
    // The members are initialised in the order they are declared, and each uses earlier ones: the
    // patch objects need cfg and obj, and edge needs parsed and both blocks. Reordering them would
    // hand out objects not yet built. loc points at its siblings, so a copy of this struct would
    // still refer to the original.
    SyntheticCfg cfg;
    PatchObject obj{&cfg.obj, 0x400000};
    PatchFunction func{cfg.func, &obj};
    PatchBlock block{cfg.block(0x1000), &obj};
    PatchBlock other{cfg.block(0x1010), &obj};
    Varnel::Edge *parsed = cfg.edge(0x1000, 0x1010);
    PatchEdge edge{parsed, &block, &other};
    Location loc;
    FullLocation() {
        loc.func = &func;
        loc.block = &block;
        loc.addr = 0x1008;
        loc.edge = &edge;
    }
};

// The location given is full in every row, so a member missing from the finished point was left
// out because of the type and not because there was nothing to copy. For example, type 0x40 keeps
// only the function, and its address must be 0 although the location says 0x1008.
TEST(PointMaker, EachAcceptedTypeMakesItsKindOfPointFromItsMembersOfTheLocation) {
    struct Row {
        unsigned type;
        Point::Made made;
        bool func, block, addr, edge; // which members the point carries
    };
    const Row rows[] = {
        {0x1, Point::OfInsn, true, true, true, false},     {0x2, Point::OfInsn, true, true, true, false},
        {0x8, Point::OfBlock, true, true, false, false},   {0x10, Point::OfBlock, true, true, false, false},
        {0x20, Point::OfBlock, true, true, false, false},  {0x40, Point::OfFunc, true, false, false, false},
        {0x100, Point::OfFunc, true, false, false, false}, {0x80, Point::OfFuncSite, true, true, false, false},
        {0x4000, Point::OfFuncSite, true, true, false, false},
        {0x8000, Point::OfFuncSite, true, true, false, false},
        {0x200, Point::OfEdge, true, false, false, true},
    };
    FullLocation l;
    PatchMgrPtr mgr(new PatchMgr);
    RecordingPointMaker maker(mgr);
    // The baseline count, taken after the maker has stored its own reference. A call that received
    // the pointer by value must see more than this.
    const long outside = mgr.use_count();
    for (const Row &row : rows) {
        SCOPED_TRACE("type " + std::to_string(row.type));
        std::unique_ptr<Point> p(maker.createPoint(l.loc, static_cast<Point::Type>(row.type)));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(maker.called, row.made);
        EXPECT_EQ(p->made, row.made);
        EXPECT_EQ(p->type, row.type);
        EXPECT_EQ(p->mgr, mgr);
        EXPECT_EQ(p->func, row.func ? &l.func : nullptr);
        EXPECT_EQ(p->block, row.block ? &l.block : nullptr);
        EXPECT_EQ(p->addr, row.addr ? 0x1008u : 0u);
        EXPECT_EQ(p->edge, row.edge ? &l.edge : nullptr);
        // Each call holds a copy of the manager pointer of its own; none is left behind but the
        // point's.
        EXPECT_GT(maker.useCountInCall, outside);
        // The point holds a reference to the manager, so it has to go before the count can be back
        // at the baseline.
        p.reset();
        EXPECT_EQ(mgr.use_count(), outside);
    }
    // The maker's destructor lets go of its manager.
    PatchMgrPtr alone(new PatchMgr);
    { PointMaker holder(alone); }
    // One reference is left, the local one: the maker in the inner scope has given its own back.
    EXPECT_EQ(alone.use_count(), 1);
}

TEST(PointMakerDeathTest, AnUnknownTypeStopsAtTheAssertion) {
    FullLocation l;
    PointMaker maker(PatchMgrPtr(new PatchMgr));
    // 4 is not among the types accepted in the table above. The text is matched against what the
    // dying child process writes to standard error.
    EXPECT_DEATH(maker.createPoint(l.loc, static_cast<Point::Type>(4)), "Unimplemented");
}

// ---- CFG maker ----

TEST(CFGMaker, MakesAndCopiesPatchObjectsOverTheParsedOnes) {
    SyntheticCfg cfg;
    Varnel::Edge *parsed = cfg.edge(0x1000, 0x1010);
    // Both patch objects lie over the same parsed object. A copy must therefore keep the parsed
    // function, block or edge and differ in the patch object it belongs to.
    PatchObject obj(&cfg.obj, 0x400000), fork(&cfg.obj, 0x400000);
    CFGMaker maker;

    // The makers return plain pointers that the caller has to delete, hence the unique_ptr around
    // each result.
    std::unique_ptr<PatchFunction> f(maker.makeFunction(cfg.func, &obj));
    std::unique_ptr<PatchFunction> fc(maker.copyFunction(f.get(), &fork));
    EXPECT_EQ(f->function(), cfg.func);
    EXPECT_EQ(f->obj(), &obj);
    EXPECT_EQ(fc->function(), cfg.func);
    EXPECT_EQ(fc->obj(), &fork);
    EXPECT_EQ(fc->copiedFrom(), f.get());

    std::unique_ptr<PatchBlock> b(maker.makeBlock(cfg.block(0x1000), &obj));
    std::unique_ptr<PatchBlock> bc(maker.copyBlock(b.get(), &fork));
    EXPECT_EQ(bc->block(), cfg.block(0x1000));
    EXPECT_EQ(bc->obj(), &fork);
    EXPECT_EQ(bc->copiedFrom(), b.get());

    // Both ends given: no block is looked up.
    PatchBlock src(cfg.block(0x1000), &obj), trg(cfg.block(0x1010), &obj);
    std::unique_ptr<PatchEdge> given(maker.makeEdge(parsed, &src, &trg, &obj));
    EXPECT_TRUE(obj.blockLookups.empty());
    EXPECT_EQ(given->source(), &src);
    EXPECT_EQ(given->target(), &trg);
    EXPECT_EQ(given->type(), Varnel::DIRECT);

    // Missing ends are the patch object's blocks for the parsed ends.
    std::unique_ptr<PatchEdge> looked(maker.makeEdge(parsed, nullptr, nullptr, &obj));
    // The source is looked up before the target. The list is compared before the getBlock calls
    // below, which go to the same patch object.
    EXPECT_EQ(obj.blockLookups, (std::vector<Varnel::Block *>{cfg.block(0x1000), cfg.block(0x1010)}));
    EXPECT_EQ(looked->source(), obj.getBlock(cfg.block(0x1000), false));
    EXPECT_EQ(looked->target(), obj.getBlock(cfg.block(0x1010), false));

    // A copy's ends are the other object's blocks for the parent's ends.
    std::unique_ptr<PatchEdge> copied(maker.copyEdge(looked.get(), &fork));
    // The copied edge must not keep the ends of its parent: those belong to obj, while the copy
    // belongs to fork.
    EXPECT_EQ(copied->source(), fork.getBlock(cfg.block(0x1000), false));
    EXPECT_EQ(copied->target(), fork.getBlock(cfg.block(0x1010), false));
    EXPECT_EQ(copied->source()->obj(), &fork);
    EXPECT_EQ(copied->edge(), parsed);
    EXPECT_EQ(copied->copiedFrom(), looked.get());
}

// ---- Loops ----

// f: 0x1000 -> outer loop headed at 0x1010 (0x1010..0x1050), holding the middle loop headed at
// 0x1020 (0x1020..0x1040), holding the inner self-loop at 0x1030; exit at 0x1060. 0x1040 calls g.
struct NestedLoops {
    // cfg comes first because obj is built over it. The loops are owned by the vector; the map and
    // the three named pointers only refer to them and are valid as long as this struct lives.
    SyntheticCfg cfg;
    PatchObject obj{&cfg.obj, 0};
    std::map<Varnel::Loop *, PatchLoop *> byParsed;
    std::vector<std::unique_ptr<PatchLoop>> loops;
    PatchLoop *outer = nullptr, *middle = nullptr, *inner = nullptr;
    Varnel::Function *g = nullptr; // called from 0x1040

    NestedLoops() {
        cfg.edge(0x1000, 0x1010);
        cfg.edge(0x1010, 0x1020);
        cfg.edge(0x1020, 0x1030);
        cfg.edge(0x1030, 0x1030, Varnel::COND_TAKEN);
        cfg.edge(0x1030, 0x1040, Varnel::COND_NOT_TAKEN);
        cfg.edge(0x1040, 0x1020, Varnel::COND_TAKEN);
        cfg.edge(0x1040, 0x1050, Varnel::COND_NOT_TAKEN);
        cfg.edge(0x1050, 0x1010, Varnel::COND_TAKEN);
        cfg.edge(0x1050, 0x1060, Varnel::COND_NOT_TAKEN);
        g = cfg.callee("g", 0x9000);
        cfg.link(cfg.block(0x1040), cfg.block(0x9000), Varnel::CALL, true);
        // The analysis has to find the loops before the hierarchy can be made, and both must be
        // done before the loops, their parents and their contained loops are read below.
        Varnel::LoopAnalyzer la(cfg.func);
        la.analyzeLoops();
        la.createLoopHierarchy();
        // What the patching core does: one PatchLoop per parsed loop, then the nesting.
        for (Varnel::Loop *l : cfg.func->loops()) {
            // All patch loops are made and entered before any nesting is set. With a single pass,
            // byParsed[n] for a loop not yet made would insert a null pointer and store it as a
            // nested loop.
            loops.push_back(std::make_unique<PatchLoop>(&obj, l));
            byParsed[l] = loops.back().get();
        }
        for (auto &entry : byParsed) {
            std::vector<Varnel::Loop *> nested;
            entry.first->getContainedLoops(nested);
            for (Varnel::Loop *n : nested)
                entry.second->containedLoops.insert(byParsed[n]);
            // The outermost loop has no parsed parent, so its link is left as the constructor set
            // it.
            if (entry.first->parent())
                entry.second->parent = byParsed[entry.first->parent()];
            std::vector<Varnel::Block *> entries;
            entry.first->getLoopEntries(entries);
            // The first entry block tells which loop this is: 0x1010 is the outer, 0x1020 the
            // middle, and anything else is taken as the inner. The conditional yields the chosen
            // member itself, which is then assigned. A loop without an entry would throw at at(0).
            Address head = entries.at(0)->start();
            (head == 0x1010 ? outer : head == 0x1020 ? middle : inner) = entry.second;
        }
    }
    PatchBlock *block(Address a) { return obj.getBlock(cfg.block(a), false); }
};

// Sorting makes the comparison independent of the order in which a loop lists its blocks; a block
// listed twice would still show.
std::vector<Address> startsOf(const std::vector<PatchBlock *> &blocks) {
    std::vector<Address> v;
    for (PatchBlock *b : blocks)
        v.push_back(b->start());
    std::sort(v.begin(), v.end());
    return v;
}

TEST(PatchLoop, MirrorsTheParsedLoopsAndTheirNesting) {
    NestedLoops n;
    ASSERT_EQ(n.loops.size(), 3u);
    ASSERT_TRUE(n.outer && n.middle && n.inner);
    EXPECT_EQ(n.outer->getFunction(), n.obj.getFunc(n.cfg.func, false));

    std::vector<PatchBlock *> all, own;
    EXPECT_TRUE(n.outer->getLoopBasicBlocks(all));
    EXPECT_TRUE(n.outer->getLoopBasicBlocksExclusive(own));
    EXPECT_EQ(startsOf(all), (std::vector<Address>{0x1010, 0x1020, 0x1030, 0x1040, 0x1050}));
    // The five blocks less the middle loop's 0x1020, 0x1030 and 0x1040 leave the first and the
    // last.
    EXPECT_EQ(startsOf(own), (std::vector<Address>{0x1010, 0x1050}));
    // Emptied so that the outer loop's blocks cannot appear in the middle loop's result.
    own.clear();
    n.middle->getLoopBasicBlocksExclusive(own);
    EXPECT_EQ(startsOf(own), (std::vector<Address>{0x1020, 0x1040}));

    // Inside the middle loop's nested loop: inclusive only.
    EXPECT_FALSE(n.middle->containsAddress(0x1034));
    EXPECT_TRUE(n.middle->containsAddressInclusive(0x1034));
    // 0x1044 is inside the block at 0x1040 and not at its start, so the whole extent of a block
    // counts. 0x1050 begins the next block, which belongs to the outer loop alone, and must
    // already be outside.
    EXPECT_TRUE(n.middle->containsAddress(0x1044));
    EXPECT_FALSE(n.middle->containsAddressInclusive(0x1050));
    EXPECT_TRUE(n.middle->hasBlock(n.block(0x1030)));
    EXPECT_FALSE(n.middle->hasBlockExclusive(n.block(0x1030)));
    EXPECT_TRUE(n.middle->hasBlockExclusive(n.block(0x1040)));

    std::vector<PatchLoop *> outerOnly, contained;
    // getOuterLoops gives only the loops directly inside this one, whereas getContainedLoops goes
    // down all levels and so includes the inner loop as well.
    EXPECT_TRUE(n.outer->getOuterLoops(outerOnly));
    EXPECT_TRUE(n.outer->getContainedLoops(contained));
    EXPECT_EQ(outerOnly, (std::vector<PatchLoop *>{n.middle}));
    EXPECT_EQ(std::set<PatchLoop *>(contained.begin(), contained.end()), (std::set<PatchLoop *>{n.middle, n.inner}));
    EXPECT_TRUE(n.inner->hasAncestor(n.outer));
    EXPECT_TRUE(n.inner->hasAncestor(n.middle));
    EXPECT_FALSE(n.outer->hasAncestor(n.inner));

    std::vector<PatchEdge *> back{nullptr};
    // The return value is the length of the list after the call, not the number of edges found:
    // one null was there before, and the single back edge 0x1040 -> 0x1020 makes it 2.
    EXPECT_EQ(n.middle->getBackEdges(back), 2); // appended after what the list held
    EXPECT_EQ(back[1]->source()->start(), 0x1040u);
    EXPECT_EQ(back[1]->target()->start(), 0x1020u);
    std::vector<PatchBlock *> entries;
    EXPECT_EQ(n.inner->getLoopEntries(entries), 1);
    EXPECT_EQ(entries[0], n.block(0x1030));

    std::vector<PatchBlock *> innerBlocks;
    n.inner->getLoopBasicBlocks(innerBlocks);
    char head[64];
    // The text contains the loop's own address, so the expected start has to be made at run time.
    // Block starts follow in hex without a prefix, each with a comma and a space behind it.
    std::snprintf(head, sizeof head, "(PatchLoop %p: ", static_cast<void *>(n.inner));
    EXPECT_EQ(n.inner->format(), std::string(head) + "1030, )\n");
}

TEST(PatchLoop, ALoopWhoseBlocksAreAllNestedHasNoExclusiveBlock) {
    NestedLoops n;
    Varnel::Loop *parsedInner = nullptr;
    for (auto &entry : n.byParsed)
        if (entry.second == n.inner)
            parsedInner = entry.first;
    // Two patch loops over the same parsed loop, one entered as nested in the other. The only
    // block, 0x1030, then belongs to the nested one, so nothing is left that is exclusively the
    // shell's.
    PatchLoop shell(&n.obj, parsedInner), same(&n.obj, parsedInner);
    shell.containedLoops.insert(&same);
    std::vector<PatchBlock *> own;
    // An empty result still returns true; a caller has to look at the list to learn that there are
    // no exclusive blocks.
    EXPECT_TRUE(shell.getLoopBasicBlocksExclusive(own));
    EXPECT_TRUE(own.empty());
    EXPECT_FALSE(shell.hasBlockExclusive(n.block(0x1030)));
    EXPECT_TRUE(shell.hasBlock(n.block(0x1030)));
    EXPECT_FALSE(shell.containsAddress(0x1030));
}

TEST(PatchLoopTreeNode, MirrorsTheTreeWithItsNamesLoopsAndCallees) {
    NestedLoops n;
    // The inner loop left out of the map: it is entered as null.
    std::map<Varnel::Loop *, PatchLoop *> byParsed;
    for (auto &entry : n.byParsed)
        if (entry.second != n.inner)
            byParsed.insert(entry);
    // The map is passed as a changeable reference and loses nothing but may gain entries: two go
    // in here, and the lookup of the missing inner loop adds a third with a null value.
    PatchLoopTreeNode root(&n.obj, n.cfg.func->getLoopTree(), byParsed);
    // The root stands for the function itself, so it has neither a loop nor a name.
    EXPECT_EQ(root.loop, nullptr);
    EXPECT_EQ(root.loopName, nullptr);
    ASSERT_EQ(root.children.size(), 1u);
    PatchLoopTreeNode *outer = root.children[0];
    ASSERT_EQ(outer->children.size(), 1u);
    PatchLoopTreeNode *middle = outer->children[0];
    ASSERT_EQ(middle->children.size(), 1u);
    PatchLoopTreeNode *inner = middle->children[0];
    EXPECT_STREQ(outer->name(), "loop_1");
    // The member is read directly because name() asserts that the node has a loop, which this one
    // does not.
    EXPECT_STREQ(inner->loopName, "loop_1.1.1"); // named, but its loop is null
    EXPECT_EQ(outer->loop, n.outer);
    EXPECT_EQ(middle->loop, n.middle);
    EXPECT_EQ(inner->loop, nullptr);
    EXPECT_EQ(byParsed.size(), 3u); // the missing entry was inserted

    // The dotted name gives the path down the tree, so loop_1.1 is the first loop inside loop_1.
    // An unknown name and a null name both give null.
    EXPECT_EQ(root.findLoop("loop_1.1"), n.middle);
    EXPECT_EQ(root.findLoop("loop_9"), nullptr);
    EXPECT_EQ(root.findLoop(nullptr), nullptr);

    // The call from 0x1040 lies in the middle loop.
    ASSERT_EQ(middle->numCallees(), 1u);
    EXPECT_EQ(middle->callees[0], n.obj.getFunc(n.g, false));
    EXPECT_STREQ(middle->getCalleeName(0), "g");
    std::vector<PatchFunction *> callees;
    EXPECT_TRUE(middle->getCallees(callees));
    EXPECT_EQ(callees, middle->callees);
    EXPECT_EQ(outer->numCallees(), 0u);
}

TEST(PatchLoopTreeNodeDeathTest, PreconditionsStopAtTheirAssertions) {
    NestedLoops n;
    std::map<Varnel::Loop *, PatchLoop *> byParsed;
    PatchLoopTreeNode root(&n.obj, n.cfg.func->getLoopTree(), byParsed);
    EXPECT_DEATH(root.name(), "loop != NULL");
    EXPECT_DEATH(root.getCalleeName(0), "i < callees.size");
    // The call lies in a loop, so the root's list was empty and index 0 failed the range check
    // above. A null entry gets past that check and reaches the second one.
    root.callees.push_back(nullptr);
    EXPECT_DEATH(root.getCalleeName(0), "callees\\[i\\] != NULL");
}

// ---- Trace channels ----

struct ChannelCase {
    const char *name;
    // Names only: runSetUp gives each variable an empty value, so being set at all must be enough
    // to turn a channel on.
    std::vector<const char *> env;
    const char *expectedLines;
    int relocation, springboard;
};

// Sets the variables, runs the set-up, and reports the two flags and what standard error got.
std::string runSetUp(const std::vector<const char *> &env) {
    // All four are removed first, so neither the surrounding environment nor an earlier call in
    // the same process can decide the result.
    for (const char *k : {"TRAVEX_DEBUG_RELOCATION", "OSTREL_DEBUG_RELOCATION", "TRAVEX_DEBUG_SPRINGBOARD",
                          "OSTREL_DEBUG_SPRINGBOARD"})
        unsetenv(k);
    for (const char *k : env)
        setenv(k, "", 1);
    testing::internal::CaptureStderr();
    bool ok = init_debug_ostrelapi();
    std::string err = testing::internal::GetCapturedStderr();
    // One string carries everything out of the child: the set-up's result, the two flags, then the
    // captured text. With only the springboard channel on it starts "1 0 1 Enabling".
    return std::to_string(ok) + " " + std::to_string(patch_debug_relocation) + " " +
           std::to_string(patch_debug_springboard) + " " + err;
}

TEST(DebugChannels, TheSetUpReadsTheEnvironmentOnce) {
    // Each channel has two variable names and either one turns it on. With both set, the message
    // must still come only once.
    const ChannelCase cases[] = {
        {"nothing set", {}, "", 0, 0},
        {"only the springboard variable of the patching library", {"OSTREL_DEBUG_SPRINGBOARD"},
         "Enabling TravexAPI springboard debug\n", 0, 1},
        {"both relocation variables", {"TRAVEX_DEBUG_RELOCATION", "OSTREL_DEBUG_RELOCATION"},
         "Enabling TravexAPI relocation debug\n", 1, 0},
        {"both channels", {"TRAVEX_DEBUG_RELOCATION", "TRAVEX_DEBUG_SPRINGBOARD"},
         "Enabling TravexAPI relocation debug\nEnabling TravexAPI springboard debug\n", 1, 1},
    };
    for (const ChannelCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected = "1 " + std::to_string(c.relocation) + " " + std::to_string(c.springboard) + " " +
                               c.expectedLines;
        EXPECT_EQ(TestSupport::runInChild([&] { return runSetUp(c.env); }), expected);
    }
    // A second set-up is silent and changes nothing, also after the environment changed.
    EXPECT_EQ(TestSupport::runInChild([] {
                  // Both calls have to run in the same child, since what the first set-up
                  // remembers lasts only as long as the process. The second one sets variables
                  // that would turn on both channels in a fresh process.
                  std::string first = runSetUp({});
                  return first + "|" + runSetUp({"TRAVEX_DEBUG_RELOCATION", "OSTREL_DEBUG_SPRINGBOARD"});
              }),
              "1 0 0 |1 0 0 ");
}

// Runs print with standard error going to a pipe: what it returned, and what the pipe got.
std::string onPipe(const std::function<int()> &print) {
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    std::fflush(stderr);
    // Keeps the real standard error so that it can be put back once print has returned.
    const int saved = dup(2);
    dup2(fds[1], 2);
    const int n = print();
    // Restoring descriptor 2 and closing fds[1] removes both write ends of the pipe. With either
    // still open, the read loop below would wait forever for an end of file. Since reading starts
    // only after print has returned, the output must also fit into the pipe's buffer.
    dup2(saved, 2);
    close(saved);
    close(fds[1]);
    std::string got;
    char buf[256];
    for (ssize_t k; (k = read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(k));
    close(fds[0]);
    // An answer that is no error is the number of bytes written.
    const bool counted = n < 0 || n == static_cast<int>(got.size());
    // A count that does not match shows up in the text, as in "18 but 5 bytes", and so fails the
    // caller's comparison.
    return std::to_string(n) + (counted ? "" : " but " + std::to_string(got.size()) + " bytes") + " [" + got + "]";
}

TEST(DebugChannels, PrintersWriteOnlyOnceTheirChannelIsOn) {
    typedef int (*Printer)(const char *, ...);
    struct Case {
        const char *variable; // the one channel turned on
        Printer on, off;
    } cases[] = {
        {"TRAVEX_DEBUG_RELOCATION", relocation_printf_int, springboard_printf_int},
        {"OSTREL_DEBUG_SPRINGBOARD", springboard_printf_int, relocation_printf_int},
    };
    // A null format tells the order of the checks: a channel that is off answers 0 without looking
    // at the format, and one that is on answers -1. Nothing is written in either case.
    const char *none = nullptr;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variable);
        std::string out = TestSupport::runInChild([&] {
            setenv(c.variable, "1", 1);
            // Until the set-up runs both channels stay off, whatever the environment says.
            std::string r = onPipe([&] { return c.on("off %d\n", 1); }) + " " + onPipe([&] { return c.on(none); });
            // Keeps the set-up's own "Enabling" line out of the real standard error; its wording
            // is checked in the test above.
            testing::internal::CaptureStderr();
            init_debug_ostrelapi();
            testing::internal::GetCapturedStderr();
            r += " | " + onPipe([&] { return c.on("moved %s by %d\n", "block", 16); });
            r += " " + onPipe([&] { return c.on(none); });
            // Turning on one channel must leave the other silent, with 0 as its answer.
            r += " | " + onPipe([&] { return c.off("moved %s by %d\n", "block", 16); });
            r += " " + onPipe([&] { return c.off(none); });
            return r;
        });
        // The three parts are the channel before the set-up, the same channel after it, and the
        // other channel. "moved block by 16" and its newline make 18 bytes, the number the printer
        // has to return.
        EXPECT_EQ(out, "0 [] 0 [] | 18 [moved block by 16\n] -1 [] | 0 [] 0 []");
    }
}

} // namespace
