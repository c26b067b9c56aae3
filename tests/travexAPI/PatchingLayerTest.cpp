// The instrumentation library's side of the patching layer, over the recording instrumenter: its
// point and CFG makers, its address space, the inferior heap's copy, clear and order, and the
// public loop tree.
#include "Instrumenter.h"
#include "InstructionDecoder.h"
#include "LoopAnalyzer.h"
#include "PatchLoop.h"
#include "PatchLoopTreeNode.h"
#include "Quorin_loopTreeNode.h"
#include "TrxAddrSpace.h"
#include "TrxCFGMaker.h"
#include "TrxPointMaker.h"
#include "inferiorHeap.h"
#include "../varnel/support/SyntheticCfg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Travex;
using namespace Travex::Ostrel;
using Travex::Testing::SyntheticCfg;

namespace {

// One mapped object over a synthetic parse, in an address space, with its patch object.
struct Mapped {
    // The order of the members matters: mo takes the addresses of cfg.obj and as, obj takes that
    // of mo, and mod those of pmod and mo. Each is declared after what it points to, and so is
    // destroyed before it.
    SyntheticCfg cfg;
    AddressSpace as;
    mapped_object mo{0x400000, &cfg.obj, &as};
    TrxObject obj{&mo, &as};
    Quillet::Function symtabFunc;
    Quillet::Symbol symbol{"f(int)"};
    pdmodule pmod{"libf.so"};
    mapped_module mod{&pmod, &mo};
    std::unique_ptr<parse_func> pf;

    Mapped() {
        // This entry leads from the parsed object to its mapped object. The edge maker needs such
        // entries to find blocks that belong to another object.
        as.objects[&cfg.obj] = &mo;
        symtabFunc.symbols.push_back(&symbol);
        pf = std::make_unique<parse_func>(0x1000, "f", &cfg.obj, nullptr, &cfg.source);
        // The CFG maker asserts that a parsed function has its symbol table function, so the
        // fixture sets it before a test can call makeFunction.
        pf->symtabFunc = &symtabFunc;
        pf->module = &pmod;
        // makeFunction looks the function's module up here; without the entry it reports an error
        // and makes a function with no module.
        mo.modules[&pmod] = &mod;
    }
};

TEST(TrxPointMaker, MakesTheInstrumentersPointsOverTheInstrumentersObjects) {
    Mapped m;
    func_instance f(m.pf.get(), 0x400000, &m.mod);
    block_instance b(m.cfg.block(0x1000), &m.mo), b2(m.cfg.block(0x1010), &m.mo);
    edge_instance e(m.cfg.edge(0x1000, 0x1010), &b, &b2);
    const unsigned char pushRbp[] = {0x55};
    Location loc;
    loc.func = &f;
    loc.block = &b;
    loc.addr = 0x1004;
    loc.insn = Brennac::InstructionDecoder(pushRbp, sizeof pushRbp, Arch_x86_64).decode();
    loc.edge = &e;
    PatchMgrPtr mgr(new PatchMgr);
    TrxPointMaker maker(mgr);
    // The patching core's own maker gets the same manager and locations, and its points serve as
    // the expected values below.
    PointMaker plain(mgr);
    // Every accepted type: the point the patching core's own maker makes, as an instPoint over
    // the instrumenter's objects.
    for (unsigned type : {0x1u, 0x2u, 0x8u, 0x10u, 0x20u, 0x40u, 0x100u, 0x80u, 0x4000u, 0x8000u, 0x200u}) {
        SCOPED_TRACE("type " + std::to_string(type));
        // The caller owns the points that createPoint returns, hence the unique_ptr on both.
        std::unique_ptr<Point> p(maker.createPoint(loc, static_cast<Point::Type>(type)));
        std::unique_ptr<Point> expected(plain.createPoint(loc, static_cast<Point::Type>(type)));
        instPoint *ip = dynamic_cast<instPoint *>(p.get());
        ASSERT_NE(ip, nullptr);
        EXPECT_EQ(p->made, expected->made);
        EXPECT_EQ(p->type, type);
        EXPECT_EQ(p->mgr, mgr);
        EXPECT_EQ(p->func, expected->func);
        EXPECT_EQ(p->block, expected->block);
        EXPECT_EQ(p->addr, expected->addr);
        EXPECT_EQ(p->edge, expected->edge);
        EXPECT_EQ(p->insn.size(), expected->insn.size());
        EXPECT_EQ(p->insn.rawByte(0), expected->insn.rawByte(0));
        // The instrumenter's own view of the same objects.
        EXPECT_EQ(ip->func, &f);
        // Which of block and edge a point carries depends on its type, so the plain maker's point
        // decides whether the instrumenter's object or null is expected.
        EXPECT_EQ(ip->block, expected->block ? &b : nullptr);
        EXPECT_EQ(ip->edgeOf, expected->edge ? &e : nullptr);
        EXPECT_EQ(ip->addr, expected->addr);
        // The kind follows from the edge alone: a point with an edge is an Edge point, and the
        // other accepted types come out as PreInsn.
        EXPECT_EQ(ip->kind, expected->edge ? instPoint::Edge : instPoint::PreInsn);
    }
    // The one location served the whole loop, so the makers must copy its instruction; moving it
    // out would leave nothing for the next type.
    EXPECT_EQ(loc.insn.size(), 1u);
    // A location without a function gives a point without one.
    loc.func = nullptr;
    std::unique_ptr<Point> p(maker.createPoint(loc, Point::FuncEntry));
    EXPECT_EQ(static_cast<instPoint *>(p.get())->func, nullptr);
    EXPECT_EQ(p->func, nullptr);
}

TEST(TrxCFGMaker, FunctionsGetTheirModuleAndAreAddedToTheMappedObject) {
    Mapped m;
    TrxCFGMaker maker;
    // A null parsed function gives null back, and the mapped object's list stays untouched.
    EXPECT_EQ(maker.makeFunction(nullptr, &m.obj), nullptr);
    EXPECT_TRUE(m.mo.addedFunctions.empty());

    std::unique_ptr<func_instance> f(static_cast<func_instance *>(maker.makeFunction(m.pf.get(), &m.obj)));
    EXPECT_EQ(f->mod(), &m.mod);
    EXPECT_EQ(f->pfunc(), m.pf.get());
    // The code base comes from the mapped object, which the fixture places at 0x400000.
    EXPECT_EQ(f->codeBase(), 0x400000u);
    EXPECT_EQ(m.mo.addedFunctions, (std::vector<func_instance *>{f.get()}));

    // A copy for a forked process gets that object's forked module, made once.
    Mapped child;
    // The child has its own address space and mapped object, as a forked process would. Both
    // copies come from the same parent function, so the second must find the module that the first
    // one made.
    std::unique_ptr<func_instance> c1(static_cast<func_instance *>(maker.copyFunction(f.get(), &child.obj)));
    std::unique_ptr<func_instance> c2(static_cast<func_instance *>(maker.copyFunction(f.get(), &child.obj)));
    ASSERT_NE(c1->mod(), nullptr);
    EXPECT_EQ(c1->mod(), c2->mod());
    EXPECT_EQ(c1->mod()->forkedFrom(), &m.mod);
    EXPECT_EQ(c1->mod()->obj(), &child.mo);
    // Copied functions are added to the child's mapped object, unlike copied blocks, which are not
    // added to the patch object.
    EXPECT_EQ(child.mo.addedFunctions.size(), 2u);

    // Without a module: two lines, and the function is made without one.
    m.mo.modules.clear();
    testing::internal::CaptureStderr();
    std::unique_ptr<func_instance> lone(static_cast<func_instance *>(maker.makeFunction(m.pf.get(), &m.obj)));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lone->mod(), nullptr);
    // The match stops at 0x because the address after it changes from run to run; whatever stands
    // before the bracket is left open too.
    EXPECT_NE(err.find("]: ERROR: cannot find module 0x"), std::string::npos) << err;
    EXPECT_NE(err.find("]:  ERROR:  Cannot find module libf.so\n"), std::string::npos) << err;
    // Counting the line ends shows that nothing beyond the two messages was printed.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

TEST(TrxCFGMakerDeathTest, PreconditionsStopAtTheirAssertions) {
    Mapped m;
    TrxCFGMaker maker;
    m.pf->symtabFunc = nullptr;
    // EXPECT_DEATH runs its statement in a child process, so the abort leaves m and maker usable
    // for the next check. The pattern is looked for in the assertion's text on stderr.
    EXPECT_DEATH(maker.makeFunction(m.pf.get(), &m.obj), "getSymtabFunction");
    // This function is built directly and without a module, which copyFunction needs in order to
    // make the child's forked module.
    func_instance orphan(m.pf.get(), 0, nullptr);
    EXPECT_DEATH(maker.copyFunction(&orphan, &m.obj), "parFunc->mod");
}

TEST(TrxCFGMaker, BlocksAndEdgesAreTheInstrumentersOnes) {
    Mapped m, other;
    TrxCFGMaker maker;
    std::unique_ptr<PatchBlock> b(maker.makeBlock(m.cfg.block(0x1000), &m.obj));
    EXPECT_EQ(static_cast<block_instance *>(b.get())->mobj(), &m.mo);
    // makeBlock itself adds the new block to the patch object.
    EXPECT_EQ(m.obj.added, (std::vector<PatchBlock *>{b.get()}));
    std::unique_ptr<PatchBlock> copy(maker.copyBlock(b.get(), &other.obj));
    EXPECT_EQ(static_cast<block_instance *>(copy.get())->mobj(), &other.mo);
    EXPECT_TRUE(other.obj.added.empty()); // a copy is not added here

    // A missing end is found in obj's own mapped object, or, for code of another object, in
    // the mapped object the address space keeps for that code.
    block_instance own(m.cfg.block(0x1000), &m.mo), theirs(other.cfg.block(0x2000), &other.mo);
    // These tables are what the edge maker searches: each maps a parsed block to the
    // instrumenter's block of one mapped object.
    m.mo.blocks[m.cfg.block(0x1000)] = &own;
    other.mo.blocks[other.cfg.block(0x2000)] = &theirs;
    // Without this entry the address space could not lead from the other parsed object to
    // other.mo, and the edge's target would not be found.
    m.as.objects[&other.cfg.obj] = &other.mo;
    Varnel::Edge *across = m.cfg.link(m.cfg.block(0x1000), other.cfg.block(0x2000), Varnel::CALL, true);
    // Both ends are missing. The source at 0x1000 comes from m.mo's table; the target at 0x2000
    // belongs to other's code and is reached through the address space.
    std::unique_ptr<PatchEdge> e(maker.makeEdge(across, nullptr, nullptr, &m.obj));
    EXPECT_NE(dynamic_cast<edge_instance *>(e.get()), nullptr);
    EXPECT_EQ(e->source(), &own);
    EXPECT_EQ(e->target(), &theirs);
    block_instance given(m.cfg.block(0x1010), &m.mo);
    // An end that is passed in is used as it stands: the target becomes the block at 0x1010
    // although the parsed edge leads to 0x2000.
    std::unique_ptr<PatchEdge> withTarget(maker.makeEdge(across, nullptr, &given, &m.obj));
    EXPECT_EQ(withTarget->target(), &given);

    // A copied edge runs between the copy's blocks of the parent's ends.
    block_instance childOwn(m.cfg.block(0x1000), &other.mo);
    other.mo.blocks[m.cfg.block(0x1000)] = &childOwn;
    std::unique_ptr<PatchEdge> ce(maker.copyEdge(e.get(), &other.obj));
    EXPECT_EQ(ce->source(), &childOwn);
    // The target is the same as the parent's because other.mo already holds theirs for the block
    // at 0x2000.
    EXPECT_EQ(ce->target(), &theirs);
    // Parent and copy share the one parsed edge.
    EXPECT_EQ(ce->edge(), across);
}

TEST(TrxAddrSpace, RoutesToTheObjectsAddressSpaceAndKeepsTheSpacesItSpans) {
    Mapped m;
    std::unique_ptr<TrxAddrSpace> space(TrxAddrSpace::create());
    // The address space only records what it is asked and gives back these preset answers, so a
    // returned value shows that the call was passed through.
    m.as.mallocAnswer = 0x7000;
    EXPECT_EQ(space->malloc(&m.obj, 64, 0x123456), 0x7000u);
    ASSERT_EQ(m.as.allocations.size(), 1u);
    EXPECT_EQ(m.as.allocations[0].size, 64u);
    EXPECT_EQ(m.as.allocations[0].type, 7u);
    EXPECT_EQ(m.as.allocations[0].near, 0u); // the near address is not passed on
    EXPECT_EQ(m.as.allocations[0].err, nullptr);
    char bytes[4] = {1, 2, 3, 4};
    // The source buffer is handed over as an Address and must arrive as the original pointer.
    EXPECT_TRUE(space->write(&m.obj, 0x7000, reinterpret_cast<Address>(bytes), 4));
    ASSERT_EQ(m.as.writes.size(), 1u);
    EXPECT_EQ(m.as.writes[0].to, 0x7000u);
    EXPECT_EQ(m.as.writes[0].size, 4u);
    EXPECT_EQ(m.as.writes[0].from, bytes);
    m.as.writeAnswer = false;
    EXPECT_FALSE(space->write(&m.obj, 0x7000, reinterpret_cast<Address>(bytes), 4));
    // A refusal is passed back as false, and the call is still recorded with its arguments.
    m.as.reallocAnswer = false;
    EXPECT_FALSE(space->realloc(&m.obj, 0x7000, 128));
    EXPECT_EQ(m.as.reallocations, (std::vector<std::pair<Address, unsigned>>{{0x7000, 128}}));
    EXPECT_TRUE(space->free(&m.obj, 0x7000));
    EXPECT_EQ(m.as.frees, (std::vector<Address>{0x7000}));

    // Kept as the patching core expects it: false after a load, true for no object.
    EXPECT_TRUE(space->loadLibrary(nullptr));
    EXPECT_TRUE(space->loaded.empty());
    EXPECT_FALSE(space->loadLibrary(&m.obj));
    EXPECT_FALSE(space->loadLibrary(&m.obj));
    // Loading the same object twice lists it twice, while its address space is kept once because
    // the spaces form a set.
    EXPECT_EQ(space->loaded.size(), 2u);
    EXPECT_EQ(space->addrSpaces(), (std::set<AddressSpace *>{&m.as}));
    AddressSpace absent;
    // Removing a space that was not kept also answers true and leaves the others alone.
    EXPECT_TRUE(space->removeAddrSpace(&absent));
    EXPECT_EQ(space->addrSpaces().size(), 1u);
    EXPECT_TRUE(space->removeAddrSpace(&m.as));
    EXPECT_TRUE(space->addrSpaces().empty());
}

TEST(TrxAddrSpaceDeathTest, AnObjectThatIsNoInstrumenterObjectIsRefused) {
    SyntheticCfg cfg;
    // This is the patching core's base object, not a TrxObject, so it has no instrumenter's
    // address space to send a call to. The four calls below must stop at an assertion, which needs
    // a build with assertions compiled in.
    PatchObject plain(&cfg.obj, 0);
    std::unique_ptr<TrxAddrSpace> space(TrxAddrSpace::create());
    char byte = 0;
    EXPECT_DEATH(space->write(&plain, 0x7000, reinterpret_cast<Address>(&byte), 1), "Assertion");
    EXPECT_DEATH(space->malloc(&plain, 8, 0), "Assertion");
    EXPECT_DEATH(space->realloc(&plain, 0x7000, 16), "Assertion");
    EXPECT_DEATH(space->free(&plain, 0x7000), "Assertion");
}

TEST(InferiorHeap, ACopyIsDeepAndStartsItsThirdTotalAtZero) {
    inferiorHeap h;
    // Blocks are allocated with new and handed to the heap, which frees them when it is cleared. A
    // copy that shared these pointers would free them twice.
    h.heapActive[0x1000] = new heapItem(0x1000, 16, 7, true, 1, nullptr);
    h.heapFree.push_back(new heapItem(0x2000, 32, 7));
    h.bufferPool.push_back(new heapItem(0x3000, 64, 3));
    h.disabledList.push_back(disabledItem(heapItem(0x4000, 8, 7), {{0x10, 0x20}, {0x30}}));
    // Three different values, so that a total copied into the wrong field shows up.
    h.disabledListTotalMem = 5;
    h.totalFreeMemAvailable = 7;
    h.freed = 9;

    inferiorHeap copy(h);
    EXPECT_EQ(copy.disabledListTotalMem, 5u);
    EXPECT_EQ(copy.totalFreeMemAvailable, 7u);
    EXPECT_EQ(copy.freed, 0u);
    ASSERT_EQ(copy.heapActive.size(), 1u);
    heapItem *active = copy.heapActive.at(0x1000);
    // The addresses must differ while the contents agree: the copy has its own block under the
    // same key.
    EXPECT_NE(active, h.heapActive.at(0x1000));
    EXPECT_EQ(active->length, 16u);
    EXPECT_EQ(active->status, 1u);
    ASSERT_EQ(copy.heapFree.size(), 1u);
    EXPECT_NE(copy.heapFree[0], h.heapFree[0]);
    ASSERT_EQ(copy.bufferPool.size(), 1u);
    EXPECT_NE(copy.bufferPool[0], h.bufferPool[0]);
    ASSERT_EQ(copy.disabledList.size(), 1u);
    // Disabled items are held by value, so their contents are compared and not their addresses.
    EXPECT_EQ(copy.disabledList[0].pointsToCheck, h.disabledList[0].pointsToCheck);

    // Changing the copy leaves the source alone.
    active->length = 99;
    copy.heapFree[0]->addr = 0x9999;
    copy.disabledList[0].pointsToCheck[0].push_back(0x40);
    EXPECT_EQ(h.heapActive.at(0x1000)->length, 16u);
    EXPECT_EQ(h.heapFree[0]->addr, 0x2000u);
    // The source's first list still holds 0x10 and 0x20; the copy's has 0x40 as a third entry.
    EXPECT_EQ(h.disabledList[0].pointsToCheck[0].size(), 2u);

    // Clearing frees every block (the leak checker of the sanitizer build sees to it).
    copy.clear();
    EXPECT_TRUE(copy.heapActive.empty() && copy.heapFree.empty() && copy.bufferPool.empty() &&
                copy.disabledList.empty());
    EXPECT_EQ(copy.disabledListTotalMem + copy.totalFreeMemAvailable + copy.freed, 0u);
}

TEST(InferiorHeap, TheAddressOrderIsTheOneSortingByAddressGives) {
    // d has the same address as c but another length. It stays out of the sorted lists, because
    // neither sort promises an order for equal elements.
    heapItem a(0x3000, 1, 0), b(0x1000, 1, 0), c(0x2000, 1, 0), d(0x2000, 2, 0);
    std::vector<const heapItem *> byC{&a, &b, &c}, byStd = byC;
    // qsort passes pointers to the elements, and the elements are themselves pointers, so the
    // comparison receives a pointer to a pointer. The const_cast only fits the comparator's
    // parameter type.
    std::qsort(byC.data(), byC.size(), sizeof(const heapItem *), [](const void *x, const void *y) {
        return heapItemCmpByAddr(static_cast<const heapItem **>(const_cast<void *>(x)),
                                 static_cast<const heapItem **>(const_cast<void *>(y)));
    });
    std::sort(byStd.begin(), byStd.end(), [](const heapItem *x, const heapItem *y) { return x->addr < y->addr; });
    EXPECT_EQ(byC, byStd);
    EXPECT_EQ(byC.front()->addr, 0x1000u);
    const heapItem *pc = &c, *pd = &d, *pa = &a;
    // Equal addresses compare as equal even though the lengths are 1 and 2.
    EXPECT_EQ(heapItemCmpByAddr(&pc, &pd), 0);
    EXPECT_EQ(heapItemCmpByAddr(&pa, &pc), 1);
    EXPECT_EQ(heapItemCmpByAddr(&pc, &pa), -1);
}

// A loop with a loop nested in it, whose inner loop calls g and h; the patching layer's tree
// over it, its callees the instrumenter's functions.
struct PublicTree {
    // The graph, the parsed functions and the patch loops are declared before the tree that refers
    // to them, so they outlive it.
    Mapped m;
    std::unique_ptr<parse_func> g, h;
    Quillet::Function gSym, hSym;
    Quillet::Symbol gName{"g(long)"}, hName{"h()"};
    std::unique_ptr<func_instance> gi, hi;
    std::vector<std::unique_ptr<PatchLoop>> loops;
    std::unique_ptr<PatchLoopTreeNode> patchRoot;

    PublicTree() {
        SyntheticCfg &cfg = m.cfg;
        // The jump from 0x1020 to itself is the inner loop. The one from 0x1030 back to 0x1010
        // closes the outer loop over 0x1010, 0x1020 and 0x1030, and 0x1040 lies after both.
        cfg.edge(0x1000, 0x1010);
        cfg.edge(0x1010, 0x1020);
        cfg.edge(0x1020, 0x1020, Varnel::COND_TAKEN);
        cfg.edge(0x1020, 0x1030, Varnel::COND_NOT_TAKEN);
        cfg.edge(0x1030, 0x1010, Varnel::COND_TAKEN);
        cfg.edge(0x1030, 0x1040, Varnel::COND_NOT_TAKEN);
        Varnel::Function *gp = cfg.callee("g", 0x9000), *hp = cfg.callee("h", 0x9100);
        // Both calls leave from 0x1020, the inner loop's block, so g and h become callees of the
        // inner node and not of the outer one.
        cfg.link(cfg.block(0x1020), cfg.block(0x9000), Varnel::CALL, true);
        cfg.link(cfg.block(0x1020), cfg.block(0x9100), Varnel::CALL, true);
        Varnel::LoopAnalyzer la(cfg.func);
        // The loops must be found before they can be nested, and both steps must be done before
        // loops() and getLoopTree() are read below.
        la.analyzeLoops();
        la.createLoopHierarchy();
        // The patch object's functions for g and h are the instrumenter's.
        gSym.symbols.push_back(&gName);
        hSym.symbols.push_back(&hName);
        g.reset(new parse_func(0x9000, "g", &cfg.obj, nullptr, &cfg.source));
        h.reset(new parse_func(0x9100, "h", &cfg.obj, nullptr, &cfg.source));
        g->symtabFunc = &gSym;
        h->symtabFunc = &hSym;
        gi = std::make_unique<func_instance>(g.get(), 0, nullptr);
        hi = std::make_unique<func_instance>(h.get(), 0, nullptr);
        // The tree constructor takes this map to put the patch loop in place of the parsed one at
        // each node.
        std::map<Varnel::Loop *, PatchLoop *> byParsed;
        for (Varnel::Loop *l : cfg.func->loops()) {
            loops.push_back(std::make_unique<PatchLoop>(&m.obj, l));
            byParsed[l] = loops.back().get();
        }
        patchRoot = std::make_unique<PatchLoopTreeNode>(&m.obj, cfg.func->getLoopTree(), byParsed);
        // Stand the instrumenter's functions in for the patch functions of g and h.
        for (PatchLoopTreeNode *n = patchRoot.get(); n; n = n->children.empty() ? nullptr : n->children[0])
            for (PatchFunction *&c : n->callees)
                c = c->function() == gp ? static_cast<PatchFunction *>(gi.get()) : hi.get();
    }
};

TEST(Quorin_loopTreeNode, MirrorsThePatchTreeOverPublicLoops) {
    PublicTree t;
    Quorin_basicBlockLoop outerLoop(nullptr);
    std::map<PatchLoop *, Quorin_basicBlockLoop *> publicLoops;
    PatchLoopTreeNode *pOuter = t.patchRoot->children.at(0);
    publicLoops[pOuter->loop] = &outerLoop; // the inner loop is missing: entered as null
    // The mark here is simply a non-null pointer; the address of a loop serves for it.
    t.hi->publicFunction = &outerLoop;     // h already has a public function: left out
    Quorin_flowGraph fg;
    Quorin_loopTreeNode root(&fg, t.patchRoot.get(), publicLoops);
    // The root stands for the whole function and has no loop of its own.
    EXPECT_EQ(root.loop, nullptr);
    ASSERT_EQ(root.children.size(), 1u);
    Quorin_loopTreeNode *outer = root.children[0];
    ASSERT_EQ(outer->children.size(), 1u);
    Quorin_loopTreeNode *inner = outer->children[0];
    EXPECT_EQ(outer->loop, &outerLoop);
    EXPECT_EQ(inner->loop, nullptr);
    // The map had one entry before the tree was built; the constructor added the inner loop to the
    // caller's map.
    EXPECT_EQ(publicLoops.size(), 2u);
    EXPECT_STREQ(outer->name(), "loop_1");
    EXPECT_EQ(root.findLoop("loop_1"), &outerLoop);
    EXPECT_EQ(root.findLoop("loop_1.1"), nullptr); // found, but its loop is null
    EXPECT_EQ(root.findLoop(nullptr), nullptr);

    ASSERT_EQ(inner->numCallees(), 1u);
    EXPECT_EQ(inner->callees[0], t.gi.get());
    // The name is the symbol's text, with its parameter, and not the plain "g" of the parsed
    // function.
    EXPECT_STREQ(inner->getCalleeName(0), "g(long)");
    Quorin_addressSpace as;
    std::vector<Quorin_function *> out;
    EXPECT_TRUE(inner->getCallees(out, &as));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->lowlevel_func(), t.gi.get());
    out.clear();
    inner->getCallees(out, &as);
    EXPECT_EQ(as.functions.size(), 1u); // found, not made again

    // Without the filter's mark h is a callee too.
    t.hi->publicFunction = nullptr;
    // The mark is looked at while a tree is built, so clearing it needs a new tree to show an
    // effect.
    Quorin_loopTreeNode again(&fg, t.patchRoot.get(), publicLoops);
    EXPECT_EQ(again.children[0]->children[0]->numCallees(), 2u);
}

TEST(Quorin_loopTreeNodeDeathTest, PreconditionsStopAtTheirAssertions) {
    PublicTree t;
    std::map<PatchLoop *, Quorin_basicBlockLoop *> none;
    Quorin_flowGraph fg;
    Quorin_loopTreeNode root(&fg, t.patchRoot.get(), none);
    // The root has no loop, and a name can be given only to a node that has one.
    EXPECT_DEATH(root.name(), "loop != NULL");
    EXPECT_DEATH(root.getCalleeName(0), "i < callees.size");
    // A null entry passes the range check that stopped the call above and so reaches the second
    // assertion. The brackets in its pattern are escaped because the pattern is a regular
    // expression.
    root.callees.push_back(nullptr);
    EXPECT_DEATH(root.getCalleeName(0), "callees\\[i\\] != NULL");
}

} // namespace
