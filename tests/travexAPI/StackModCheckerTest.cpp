// The stack-modification checker over small hand-made functions: admission, the snippets it
// places and where, commit and roll-back, the accumulated ranges and their padding, the stack's
// shape, the point searches and the access check.
#include "CFG.h"
#include "CFGFactory.h"
#include "Instrumenter.h"
#include "InstructionDecoder.h"
#include "OffsetVector.h"
#include "Register.h"
#include "StackLocation.h"
#include "StackModChecker.h"
#include "StackModExpr.h"
#include "StackmodsCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <typeinfo>

using namespace Travex;
using Varnel::Block;
using Varnel::Edge;
typedef StackAnalysis::Height Height;
typedef StackModChecker::rangeMap rangeMap;

namespace {

// A modification of a kind the checker does not know (a tool built against a newer library).
struct UnknownKind : StackMod {
    // The value 7 stands for a type that the checker's branches do not handle. The tests expect it
    // to make addModsInternal and accumulateStackRanges return false, and isAccessSafe to report
    // an unknown modification type.
    UnknownKind() : StackMod(NORMAL, static_cast<MType>(7)) {}
    std::string format() const override { return "UNKNOWN"; }
};

// Defined ahead of libraryUp because objects at namespace scope in one source file are constructed
// in the order they are written, so the pointer stored below refers to a finished object.
Quorin theLibrary;
// Its constructor runs during static initialisation, before the tests start. Building a snippet
// requires Quorin::quorin to be non-null, so without this object the first snippet made would trip
// the assertion that the death test looks for.
struct LibraryUp {
    LibraryUp() { Quorin::quorin = &theLibrary; }
} libraryUp;

// One function of blocks of one-byte instructions (nops) at chosen addresses, with the public
// and instrumenter objects around it and a checker over them. Stack heights come from a table.
struct World {
    // Members are initialised in the order they are declared, not in the order of this list.
    // makeFunction uses factory, obj and region, so these must stay declared before func; likewise
    // as must stay before fi, and qf and fi before checker. The region covers 0x1000 to 0x1fff,
    // and blocks made by the tests must lie inside it.
    explicit World(Architecture arch = Arch_x86_64)
        : source(arch), region(source.addRegion(".text", 0x1000, std::vector<unsigned char>(0x1000, 0x90), true)),
          obj(&source, &factory), func(makeFunction()), fi(&as, func), checker(&qf, &fi) {
        qas.image = &image;
        qf.ifunc = &fi;
        qf.addSpace = &qas;
        qf.cfg = &cfg;
        // The table is registered under this function, so every StackAnalysis built over func in a
        // test reads the heights given through heights(). Heights may still be changed after a
        // checker has been used.
        StackAnalysis::useTable(func, &table);
    }
    // The table is a member and dies with this object, so its registration is withdrawn first;
    // otherwise the analysis would keep a pointer to a destroyed table.
    ~World() { StackAnalysis::useTable(func, nullptr); }

    // Called from the constructor's initialiser list, when the members declared after func do not
    // exist yet. It may therefore use only factory, source, region and obj.
    Varnel::Function *makeFunction() {
        Varnel::Function *f = factory._mkfunc(0x1000, Varnel::HINT, "f", &obj, region, region);
        obj.addFunc(f);
        return f;
    }
    /** A block of n instructions at a; the first block made is the entry. */
    Block *block(Address a, int n = 4) {
        Block *b = factory._mkblock(func, region, a);
        std::vector<Address> addrs;
        for (int i = 0; i < n; ++i)
            addrs.push_back(a + i);
        // The end address is exclusive: four instructions at 0x1000 occupy 0x1000 to 0x1003, and
        // the block ends at 0x1004.
        b->setInsns(addrs, a + n);
        func->addBlock(b);
        if (!func->entry())
            func->setEntry(b);
        return b;
    }
    // Links the edge into both blocks, so the graph can be walked forward through targets and
    // backward through sources. The defaults describe an ordinary jump inside the function; edges
    // that leave it pass true for both flags.
    Edge *edge(Block *s, Block *d, Varnel::EdgeTypeEnum t = Varnel::DIRECT, bool interproc = false, bool sinkEdge = false) {
        Edge *e = factory._mkedge(s, d, t);
        e->setInterproc(interproc);
        e->setSink(sinkEdge);
        s->addTarget(e);
        d->addSource(e);
        return e;
    }
    // Made on first use and then shared, so returns, tail calls and calls that do not return lead
    // to the same block. It is not added to func, and so it does not count among the function's
    // own blocks.
    Block *sink() {
        if (!sinkBlock)
            sinkBlock = factory._mksink(&obj, region);
        return sinkBlock;
    }
    // Tail calls and calls that do not return are built in the tests with the same two flags and
    // the same target. The edge type alone tells the three apart: RET here, DIRECT for a tail
    // call, CALL for a call.
    Edge *ret(Block *b) { return edge(b, sink(), Varnel::RET, true, true); }
    /** The stack pointer's height before each instruction of b. */
    void heights(Block *b, std::vector<long> hs) {
        MachRegister sp = source.codeArchitecture() == Arch_x86 ? x86::esp : x86_64::rsp;
        // Heights are matched to instructions by position, so hs must not be longer than the
        // block's instruction list. Instructions past the end of hs get no entry from this call.
        for (std::size_t i = 0; i < hs.size(); ++i)
            table.set(b->insnAddrs()[i], Absloc(sp), StackAnalysis::Definition(), Height(hs[i]));
    }
    // The point stays owned by this object while the image holds a plain pointer to it. Several
    // points may be made at one address, and f lets a test place a point that belongs to another
    // function.
    Quorin_point *point(Address a, Quorin_function *f = nullptr) {
        points.push_back(std::make_unique<Quorin_point>(&qas, f ? f : &qf, nullptr, nullptr, nullptr));
        points.back()->address = a;
        image.points.insert({a, points.back().get()});
        return points.back().get();
    }
    /** A point at every instruction of b. */
    void pointsIn(Block *b) {
        for (Address a : b->insnAddrs())
            point(a);
    }
    // The public loop refers to the internal one, so both are kept here for as long as the object
    // lives, and the flow graph receives a plain pointer. Calling this after a search changes what
    // the next search sees, which the point tests rely on.
    Quorin_basicBlockLoop *loopOf(std::vector<Block *> blocks) {
        loops.push_back(std::make_unique<Varnel::Loop>(func));
        for (Block *b : blocks)
            loops.back()->insertBlock(b);
        publicLoops.push_back(std::make_unique<Quorin_basicBlockLoop>(loops.back().get()));
        cfg.loops.push_back(publicLoops.back().get());
        return publicLoops.back().get();
    }

    /** One block at 0x1000 that returns: a point at each instruction, the entry point at its
     *  start and the exit point at its return. */
    Block *simple() {
        Block *b = block(0x1000);
        ret(b);
        // The first instruction grows the stack by 8 bytes and the height then stays at -8, so
        // this block has one growth and no change of direction.
        heights(b, {0, -8, -8, -8});
        pointsIn(b);
        // pointsIn must have run before these two look-ups: they dereference the result of find
        // without testing it, which is valid only because points exist at 0x1000 and 0x1003.
        qf.entry.push_back(image.points.find(0x1000)->second);
        qf.exit.push_back(image.points.find(0x1003)->second);
        return b;
    }

    std::vector<std::string> insertionTexts() const;

    Varnel::CFGFactory factory;
    Varnel::CodeSource source;
    Varnel::CodeRegion *region;
    Varnel::CodeObject obj;
    Varnel::Function *func;
    Block *sinkBlock = nullptr;
    StackAnalysis::Table table;
    AddressSpace as;
    func_instance fi;
    Quorin_image image;
    Quorin_addressSpace qas;
    Quorin_flowGraph cfg;
    Quorin_function qf;
    std::vector<std::unique_ptr<Quorin_point>> points;
    std::vector<std::unique_ptr<Varnel::Loop>> loops;
    std::vector<std::unique_ptr<Quorin_basicBlockLoop>> publicLoops;
    StackModChecker checker;
};

// "class size at timing/order" of every insertion, in order; a failed one ends in " null".
std::vector<std::string> World::insertionTexts() const {
    std::vector<std::string> out;
    for (const Quorin_addressSpace::Insertion &i : qas.inserted) {
        // Compares the recorded snippet class by typeid. A class that is not listed becomes
        // "other", so it shows up as a mismatch in the tests that compare whole lists instead of
        // passing unnoticed.
        const std::type_info &c = *i.snippetClass;
        std::string name = c == typeid(Quorin_stackInsertExpr)      ? "insert"
                           : c == typeid(Quorin_stackRemoveExpr)    ? "remove"
                           : c == typeid(Quorin_stackMoveExpr)      ? "move"
                           : c == typeid(Quorin_canaryExpr)         ? "canary"
                           : c == typeid(Quorin_canaryCheckExpr)    ? "check"
                           : c == typeid(Quorin_stackRandomizeExpr) ? "randomize"
                                                                    : "other";
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s %d at 0x%lx %d/%d%s", name.c_str(), i.node->size,
                      static_cast<unsigned long>(i.at), i.timing, i.order, i.handle ? "" : " null");
        out.push_back(buf);
    }
    return out;
}

// The map's key is a range's start, and its value holds the end and the kind. An insertion over
// the 16 bytes below height 0 prints as "I[-16,0)"; any kind other than INSERT prints as R.
std::string rangesText(const rangeMap &m) {
    std::string s;
    for (const auto &r : m)
        s += std::string(r.second.second == StackMod::INSERT ? "I" : "R") + "[" + std::to_string(r.first) + "," +
             std::to_string(r.second.first) + ")";
    return s;
}

// format() does not show a modification's order, so the clean-up ones get a suffix here. Without
// it a clean-up removal and a requested removal of the same range would read alike.
std::vector<std::string> texts(const std::vector<StackMod *> &mods) {
    std::vector<std::string> out;
    for (StackMod *m : mods)
        out.push_back(m->format() + (m->order() == StackMod::CLEANUP ? " cleanup" : ""));
    return out;
}

} // namespace

// ---- Snippets

TEST(StackModSnippets, EachClassBuildsItsNode) {
    // The check snippets are given the public function but must store the internal one it wraps,
    // so the rows compare the node's func with this object's address.
    func_instance failInstance(nullptr);
    Quorin_function fail;
    fail.ifunc = &failInstance;
    // A canary and its check share their node kinds with a plain insertion and removal, and have
    // size 0. The special field is what separates them, so it is checked in every row along with
    // the fields that should keep their defaults.
    struct Row {
        const char *name;
        std::function<Quorin_snippet *()> make;
        AstNode::Kind kind;
        int size;
        AstNode::MSpecialType special;
        func_instance *func;
        bool flag;
        long height;
    } rows[] = {
        {"insert", [] { return new Quorin_stackInsertExpr(24); }, AstNode::StackInsert, 24, AstNode::GENERIC_AST, nullptr, false, 0},
        {"remove", [] { return new Quorin_stackRemoveExpr(24); }, AstNode::StackRemove, 24, AstNode::GENERIC_AST, nullptr, false, 0},
        {"move", [] { return new Quorin_stackMoveExpr; }, AstNode::StackGeneric, 0, AstNode::GENERIC_AST, nullptr, false, 0},
        {"canary", [] { return new Quorin_canaryExpr; }, AstNode::StackInsert, 0, AstNode::CANARY_AST, nullptr, false, 0},
        {"check", [&] { return new Quorin_canaryCheckExpr(&fail, false, 0); }, AstNode::StackRemove, 0, AstNode::CANARY_AST, &failInstance, false, 0},
        {"check after prologue", [&] { return new Quorin_canaryCheckExpr(&fail, true, -40); }, AstNode::StackRemove, 0, AstNode::CANARY_AST, &failInstance, true, -40},
        {"randomize", [] { return new Quorin_stackRandomizeExpr; }, AstNode::StackGeneric, 0, AstNode::GENERIC_AST, nullptr, false, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<Quorin_snippet> s(r.make());
        const AstNode &n = *s->ast_wrapper;
        EXPECT_EQ(n.kind, r.kind);
        EXPECT_EQ(n.size, r.size);
        EXPECT_EQ(n.special, r.special);
        EXPECT_EQ(n.func, r.func);
        EXPECT_EQ(n.canaryAfterPrologue, r.flag);
        EXPECT_EQ(n.canaryHeight, r.height);
        // The snippet holds the only reference: destroying it releases the node.
        std::weak_ptr<AstNode> node = s->ast_wrapper;
        s.reset();
        EXPECT_TRUE(node.expired());
    }
}

// The braces run in a child process, so clearing the global pointer there does not disturb the
// tests that run afterwards in this one. The last argument is matched against the text the dying
// process prints.
TEST(StackModSnippetsDeathTest, NoLibraryInstanceIsAViolatedPrecondition) {
    EXPECT_DEATH(
        {
            Quorin::quorin = nullptr;
            Quorin_stackInsertExpr s(8);
        },
        "Quorin::quorin != NULL");
}

// ---- Admission

TEST(StackModAdmission, EarlyRefusalsLeaveTheFunctionUntouched) {
    // Each row breaks one condition and leaves the others in order, so the message identifies the
    // test that refused. The call counters then show that the refusal came before the offset
    // vector was built, and that there was nothing to free.
    struct Row {
        const char *name;
        Architecture arch;
        bool editing, randomized;
        const char *message;
    } rows[] = {
        {"PowerPC", Arch_ppc32, true, false, "Stack modifications only implemented for x86 and x86_64!\n"},
        {"live process", Arch_x86_64, false, false, "Stack modifications only implemented for binary rewriting mode\n"},
        {"randomized", Arch_x86_64, true, true,
         "RANDOMIZE has already been applied to this function; additional modifications not allowed\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        World w(r.arch);
        w.simple();
        w.as.editing = r.editing;
        w.fi.randomized = r.randomized;
        Quillet::localVar v("x", -16, 4);
        Quorin_localVar pv(&v);
        // The function is given a parameter so that the check for empty fi.params below means
        // something: had the checker reached the step that gathers variables, the parameter would
        // have appeared there.
        w.qf.params.push_back(&pv);
        Insert ins(-16, -8);
        bool ok = true;
        // The whole captured log is compared, not searched, so any further output from a later
        // stage would fail the test too.
        EXPECT_EQ(captureStackmods([&] { ok = w.checker.addModsInternal({&ins}); }), r.message);
        EXPECT_FALSE(ok);
        EXPECT_EQ(w.fi.createOffsetVectorCalls, 0);
        EXPECT_EQ(w.fi.freeStackModCalls, 0);
        EXPECT_TRUE(w.fi.params.empty());
        EXPECT_TRUE(w.fi.addModLog.empty());
        EXPECT_TRUE(w.qas.inserted.empty());
        EXPECT_TRUE(w.checker.normalRanges.empty());
    }
}

TEST(StackModAdmission, TheOffsetVectorIsBuiltFromTheFunctionsVariables) {
    World w;
    w.simple();
    Quillet::localVar p("p", -20, 4), v("v", -32, 8);
    Quorin_localVar pp(&p), pv(&v);
    // Null entries sit before and after the real variables. The expected sets hold one element
    // each, so the nulls must be skipped and must not reach the function instance.
    w.qf.params = {nullptr, &pp};
    w.qf.vars = {&pv, nullptr};
    w.fi.forceInvalidOffsetVector = true;
    Insert ins(-64, -32);
    std::string log = captureStackmods([&] { EXPECT_FALSE(w.checker.addModsInternal({&ins})); });
    EXPECT_NE(log.find("Function f cannot be modified, addMods returning false\n"), std::string::npos) << log;
    EXPECT_EQ(w.fi.params, std::set<Quillet::localVar *>{&p});
    EXPECT_EQ(w.fi.vars, std::set<Quillet::localVar *>{&v});
    EXPECT_EQ(w.fi.createOffsetVectorCalls, 1);
    EXPECT_EQ(w.fi.freeStackModCalls, 1);
    EXPECT_TRUE(w.qas.inserted.empty());

    // A valid vector: built once per request (freed at its end) and the set goes through.
    w.fi.forceInvalidOffsetVector = false;
    EXPECT_TRUE(w.checker.addModsInternal({&ins}));
    // The counts run on from the refused request: one build and one release there, one more of
    // each here. A vector kept from the first request, or left behind by the second, would show up
    // in these numbers.
    EXPECT_EQ(w.fi.createOffsetVectorCalls, 2);
    EXPECT_EQ(w.fi.freeStackModCalls, 2);
    EXPECT_FALSE(w.fi.hasOffsetVector());
}

// These sets pass the early checks and fail while the modifications are being paired with their
// clean-up halves. By then the offset vector exists, so it must be freed once, while the inserted
// snippets, the log of added modifications and the ranges must all still be empty.
TEST(StackModAdmission, RefusalsOfThePairingStepFreeTheirState) {
    struct Row {
        const char *name;
        bool existingCanary, applied;
        std::function<std::vector<StackMod *>()> mods;
        const char *message;
    } rows[] = {
        {"two canaries", false, false, [] { return std::vector<StackMod *>{new Canary, new Insert(-64, -32), new Canary}; },
         "Found 2 CANARY modifications, not allowed\n"},
        {"an existing canary", true, false, [] { return std::vector<StackMod *>{new Insert(-64, -32), new Canary}; },
         "Found existing CANARY modification, not allowed\n"},
        {"randomize with others", false, false,
         [] { return std::vector<StackMod *>{new Remove(-64, -32), new Randomize, new Insert(-96, -64)}; },
         "Found RANDOMIZE with other modifications, not allowed\n"},
        {"randomize after a set", false, true, [] { return std::vector<StackMod *>{new Randomize(3)}; },
         "Found RANDOMIZE with other modifications, not allowed\n"},
        {"an unknown kind", false, false, [] { return std::vector<StackMod *>{new Insert(-64, -32), new UnknownKind}; },
         "addMods called with unknown stack modification type, returning false\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        World w;
        w.simple();
        w.fi.canary = r.existingCanary;
        w.fi.modsApplied = r.applied;
        std::vector<StackMod *> mods = r.mods();
        std::string log = captureStackmods([&] {
            // The set orders the pointers by address, so the order written in the row is not
            // necessarily the order in which the checker meets them. The refusal must come out the
            // same for any order, for instance with RANDOMIZE met before or after the others.
            EXPECT_FALSE(w.checker.addModsInternal(std::set<StackMod *>(mods.begin(), mods.end())));
        });
        EXPECT_NE(log.find(r.message), std::string::npos) << log;
        // The working list is logged under this heading, so its absence shows that the request was
        // refused before the list was complete.
        EXPECT_EQ(log.find("final set"), std::string::npos) << log;
        EXPECT_EQ(w.fi.freeStackModCalls, 1);
        EXPECT_TRUE(w.qas.inserted.empty());
        EXPECT_TRUE(w.fi.addModLog.empty());
        EXPECT_TRUE(w.checker.normalRanges.empty());
        for (StackMod *m : mods)
            delete m;
    }
}

// ---- Generation

TEST(StackModGeneration, TheWorkingListPairsThenCanaryThenTheSetBackwards) {
    // On 32-bit x86 these ranges receive no alignment padding, so the logged list consists of the
    // clean-up halves, the canary and the requests, with nothing added in between.
    World w(Arch_x86);
    w.simple();
    std::vector<StackMod *> mods = {new Insert(-16, -8), new Remove(-40, -32), new Canary, new Move(-48, -44, -56),
                                    new Insert(-72, -64)};
    std::set<StackMod *> set(mods.begin(), mods.end());
    std::vector<std::string> expected;
    // The expected list is built by walking the set itself, since its order depends on where the
    // objects were allocated. An insertion of [-16, -8) is answered by a removal of [-16, -8), and
    // the removal of [-40, -32) by an insertion. The move and the canary add no clean-up line
    // here.
    for (StackMod *m : set)
        if (m->type() == StackMod::INSERT)
            expected.push_back(Remove(StackMod::CLEANUP, static_cast<RangeMod *>(m)->low(), static_cast<RangeMod *>(m)->high()).format());
        else if (m->type() == StackMod::REMOVE)
            expected.push_back(Insert(StackMod::CLEANUP, static_cast<RangeMod *>(m)->low(), static_cast<RangeMod *>(m)->high()).format());
    expected.push_back("CANARY");
    for (auto i = set.rbegin(); i != set.rend(); ++i)
        if ((*i)->type() != StackMod::CANARY)
            expected.push_back((*i)->format());
    std::string log = captureStackmods([&] { w.checker.addModsInternal(set); });
    std::string list;
    for (const std::string &t : expected)
        list += "\t " + t + "\n";
    // The text that follows the list is part of the search, so an extra entry at the end of the
    // list would also fail the test.
    EXPECT_NE(log.find("final set of modifications:\n" + list + "Generating snippet"), std::string::npos) << log;
    for (StackMod *m : mods)
        delete m;
}

// The insertion, the removal and the move span 32 bytes, for example -16 - (-48) = 32, so x86-64
// adds no padding and the log holds just the request and its clean-up. The clean-up half is
// generated first, which is why the line for 0x1003 precedes the one for 0x1000.
TEST(StackModGeneration, EachKindIsInsertedAtItsPointsWithItsCodes) {
    struct Row {
        const char *name;
        std::function<StackMod *()> make;
        std::vector<std::string> log;
    } rows[] = {
        {"insert", [] { return new Insert(-48, -16); }, {"remove 32 at 0x1003 -1/0", "insert 32 at 0x1000 0/1"}},
        {"remove", [] { return new Remove(-40, -8); }, {"insert 32 at 0x1003 0/1", "remove 32 at 0x1000 -1/0"}},
        {"move", [] { return new Move(-64, -32, -96); }, {"move 0 at 0x1000 -1/0"}},
        {"canary", [] { return new Canary; }, {"check 0 at 0x1003 1/0", "canary 0 at 0x1000 0/0"}},
        {"randomize", [] { return new Randomize; }, {"randomize 0 at 0x1000 -1/0"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        World w;
        w.simple();
        func_instance failInstance(nullptr);
        Quorin_function fail;
        fail.ifunc = &failInstance;
        Quorin_object o;
        o.functions.insert({"__stack_chk_fail", &fail});
        w.image.objects.push_back(&o);
        std::unique_ptr<StackMod> m(r.make());
        EXPECT_TRUE(w.checker.addModsInternal({m.get()}));
        EXPECT_EQ(w.insertionTexts(), r.log);
        EXPECT_TRUE(w.fi.modsApplied);
        if (m->type() == StackMod::CANARY) {
            // The check is inserted before the canary, so entry 0 is the snippet that carries the
            // failure function. The canary was made without one, and the function came from the
            // look-up in the image's object.
            EXPECT_EQ(w.qas.inserted[0].node->func, &failInstance);
        }
    }
}

// Moves and randomizations go at the function's entry: a function that offers no entry point
// gets nothing inserted, and the set fails.
TEST(StackModGeneration, WithoutAnEntryPointMovesAndRandomizationsFail) {
    struct Row {
        const char *name;
        std::function<StackMod *()> make;
    } rows[] = {
        {"move", [] { return new Move(-64, -32, -96); }},
        {"randomize", [] { return new Randomize; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        World w;
        w.simple();
        // The point at 0x1000 stays in the image; only the function's own list of entry points is
        // emptied. The failure therefore shows that moves and randomizations use that list and do
        // not fall back on a search from the entry block.
        w.qf.entry.clear();
        std::unique_ptr<StackMod> m(r.make());
        std::string log = captureStackmods([&] { EXPECT_FALSE(w.checker.addModsInternal({m.get()})); });
        EXPECT_TRUE(w.qas.inserted.empty());
        EXPECT_TRUE(w.fi.addModLog.empty());
        EXPECT_FALSE(w.fi.modsApplied);
        EXPECT_EQ(log.find("at function entry"), std::string::npos) << log;
        EXPECT_NE(log.find("One or more modifications were not successfully added."), std::string::npos) << log;
    }
}

// The slot ends one word below height 0 on both architectures. It spans -4 - (-8) = 4 bytes on x86
// and -8 - (-40) = 32 bytes on x86-64, where a 32-byte range needs no padding; the single range
// expected at the end of the loop confirms it.
TEST(StackModGeneration, CanarySlotsPerArchitecture) {
    for (auto [arch, low, high] : {std::tuple<Architecture, int, int>{Arch_x86, -8, -4}, {Arch_x86_64, -40, -8}}) {
        SCOPED_TRACE(arch);
        World w(arch);
        w.simple();
        Quorin_function fail;
        // The canary brings its own failure function, so the set succeeds although this world's
        // image has no objects to search.
        Canary c(&fail);
        EXPECT_TRUE(w.checker.addModsInternal({&c}));
        EXPECT_EQ(c.low(), low);
        EXPECT_EQ(c.high(), high);
        // The slot is registered as an insertion; the function now has its canary.
        ASSERT_EQ(w.fi.applied.size(), 1u);
        // The recorded modification is an insertion with the canary's bounds, not the canary
        // itself. The size assertion before it must stay fatal, because dereferencing begin() of
        // an empty set is undefined.
        StackMod *record = *w.fi.applied.begin();
        EXPECT_EQ(record->format(), Insert(low, high).format());
        EXPECT_TRUE(w.fi.canary);
        EXPECT_EQ(rangesText(w.checker.normalRanges), "I[" + std::to_string(low) + "," + std::to_string(high) + ")");
    }
}

TEST(StackModGeneration, TheFailureFunctionIsTheFirstObjectsStackCheckFailure) {
    World w;
    w.simple();
    Quorin_object none, first, second;
    Quorin_function f1, f2;
    func_instance i1(nullptr), i2(nullptr);
    f1.ifunc = &i1;
    f2.ifunc = &i2;
    first.functions.insert({"__stack_chk_fail", &f1});
    second.functions.insert({"__stack_chk_fail", &f2});
    // The search goes through the objects in this order and stops at the first that knows the
    // name. The first object is asked and has no answer, the second answers, and the third must
    // not be asked at all.
    w.image.objects = {&none, &first, &second};
    Canary c;
    EXPECT_TRUE(w.checker.addModsInternal({&c}));
    EXPECT_EQ(none.asked, std::vector<std::string>{"__stack_chk_fail"});
    EXPECT_EQ(first.asked, std::vector<std::string>{"__stack_chk_fail"});
    EXPECT_TRUE(second.asked.empty());
    EXPECT_EQ(w.qas.inserted[0].node->func, &i1);

    // An image without objects: no function to call, so the set is rolled back.
    World empty;
    empty.simple();
    Canary d;
    std::string log = captureStackmods([&] { EXPECT_FALSE(empty.checker.addModsInternal({&d})); });
    EXPECT_NE(log.find("findCanaryFailureFunction: could not find any Quorin_objects\n"), std::string::npos) << log;
    EXPECT_TRUE(empty.qas.inserted.empty());
    EXPECT_TRUE(empty.fi.applied.empty());
}

TEST(StackModGeneration, OneEntryAndCheckAtTheSameAddressGetNoCanary) {
    World w;
    // With a block of a single instruction, the entry and the exit share the one point at 0x1000.
    // The request then reports success without having any effect: no snippet, no slot record and
    // no canary flag, so a true result alone does not mean that a canary was placed.
    Block *b = w.block(0x1000, 1);
    w.ret(b);
    w.heights(b, {0});
    w.pointsIn(b);
    w.qf.entry = {w.image.points.find(0x1000)->second};
    w.qf.exit = w.qf.entry;
    Quorin_function fail;
    Canary c(&fail);
    EXPECT_TRUE(w.checker.addModsInternal({&c}));
    EXPECT_TRUE(w.qas.inserted.empty());
    EXPECT_TRUE(w.fi.applied.empty());
    EXPECT_FALSE(w.fi.canary);
}

TEST(StackModGeneration, RandomizeSeeds) {
    // An unseeded randomization reaches the function instance with seeded false and the seed -1,
    // so the flag and not the number says whether a seed was given.
    for (auto [seeded, seed, expected] : {std::tuple<bool, int, int>{false, 0, -1}, {true, 7, 7}}) {
        World w;
        w.simple();
        std::unique_ptr<Randomize> r(seeded ? new Randomize(seed) : new Randomize);
        std::string log = captureStackmods([&] { EXPECT_TRUE(w.checker.addModsInternal({r.get()})); });
        ASSERT_EQ(w.fi.randomizeLog.size(), 1u);
        EXPECT_EQ(w.fi.randomizeLog[0].seeded, seeded);
        EXPECT_EQ(w.fi.randomizeLog[0].seed, expected);
        EXPECT_NE(log.find("Function f randomized\n"), std::string::npos) << log;
    }
    World refused;
    refused.simple();
    // Here the snippet goes in first and the function then declines to be randomized. The
    // insertion with number 1 must therefore be deleted again for the set to fail cleanly.
    refused.fi.randomizeAnswer = false;
    Randomize r;
    std::string log = captureStackmods([&] { EXPECT_FALSE(refused.checker.addModsInternal({&r})); });
    EXPECT_NE(log.find("Function f notrandom\n"), std::string::npos) << log;
    EXPECT_EQ(refused.qas.deleted, std::vector<int>{1});
}

// ---- Roll-back

TEST(StackModRollBack, AFailedInsertionStillGeneratesTheRestThenUndoesAll) {
    // The second round makes the deletions fail as well. That may change nothing but the log: the
    // modifications are still withdrawn and the call still returns false.
    for (bool deleteWorks : {true, false}) {
        SCOPED_TRACE(deleteWorks);
        World w(Arch_x86);
        w.simple();
        // Insertions are numbered from 1 in the order they are made, so this fails the one stored
        // at index 2, the first request after the two clean-up halves. Which request that is
        // depends on the set's order, so the checks below do not name it.
        w.qas.failInsertions = {3};
        w.qas.deleteAnswer = deleteWorks;
        std::vector<StackMod *> mods = {new Insert(-16, -8), new Insert(-32, -24), new Move(-48, -44, -56)};
        std::string log = captureStackmods(
            [&] { EXPECT_FALSE(w.checker.addModsInternal(std::set<StackMod *>(mods.begin(), mods.end()))); });
        // Two clean-up removals, then the three requests from the last: five insertions.
        ASSERT_EQ(w.qas.inserted.size(), 5u);
        EXPECT_EQ(w.qas.inserted[2].handle, nullptr);
        // Number 3 is missing because the failed insertion produced no handle to delete. Numbers 4
        // and 5 show that generation went on after the failure.
        EXPECT_EQ(w.qas.deleted, (std::vector<int>{1, 2, 4, 5}));
        // Five withdrawals for five list entries: the two clean-up halves and the three requests.
        // The request whose insertion failed is withdrawn along with the rest.
        EXPECT_EQ(w.fi.removeModLog.size(), 5u);
        for (StackMod *m : mods)
            EXPECT_EQ(std::count(w.fi.removeModLog.begin(), w.fi.removeModLog.end(), m), 1);
        EXPECT_TRUE(w.fi.applied.empty());
        EXPECT_FALSE(w.fi.modsApplied);
        EXPECT_EQ(w.fi.tMap, nullptr);
        EXPECT_NE(log.find("\t\t insertSnippet failed\n"), std::string::npos);
        EXPECT_NE(log.find("One or more modifications were not successfully added."), std::string::npos);
        EXPECT_EQ(log.find("deleteSnippet failed; this is odd.\n") != std::string::npos, !deleteWorks);
        for (StackMod *m : mods)
            delete m;
    }
}

TEST(StackModRollBack, ARolledBackCanaryLeavesItsFlagSet) {
    World w;
    w.simple();
    // The check at the exit is generated first, so it is the one that fails. The canary at the
    // entry is still inserted as number 2 and is then the only handle left to delete.
    w.qas.failInsertions = {1};
    Quorin_function fail;
    Canary c(&fail);
    EXPECT_FALSE(w.checker.addModsInternal({&c}));
    EXPECT_EQ(w.insertionTexts(), (std::vector<std::string>{"check 0 at 0x1003 1/0 null", "canary 0 at 0x1000 0/0"}));
    EXPECT_EQ(w.qas.deleted, std::vector<int>{2});
    // The canary itself and its slot record were taken back; the flag stays.
    EXPECT_EQ(w.fi.removeModLog.size(), 2u);
    EXPECT_TRUE(w.fi.applied.empty());
    EXPECT_TRUE(w.fi.canary);
}

TEST(StackModRollBack, SuccessInstallsTheNewLocationMapAndFreesTheOldLocations) {
    World w(Arch_x86);
    w.simple();
    Quillet::localVar v("v", -24, 8);
    Quorin_localVar pv(&v);
    w.qf.vars = {&pv};
    // A separate object equal to the variable's location. Finding an entry with it shows that the
    // map is searched by the location's contents and not by the address of the key.
    StackLocation original(Height(-24), 8, StackAccess::DEBUGINFO_LOCAL);
    // Returns 0 when no map is installed or the location is not in it. The variable sits below
    // height 0 throughout, so 0 cannot be mistaken for a real position.
    auto movedTo = [&]() -> long {
        StackLocation *l = w.fi.tMap ? w.fi.tMap->findInMap(&original) : nullptr;
        return l ? static_cast<long>(l->off.height()) : 0;
    };

    Insert first(-16, -8);
    ASSERT_TRUE(w.checker.addModsInternal({&first}));
    TMap *one = w.fi.tMap;
    ASSERT_NE(one, nullptr);
    // The variable covers [-24, -16) and the 8 bytes are inserted above it, at [-16, -8), so it
    // moves down from -24 to -32. On x86 there is no padding to add to the shift.
    EXPECT_EQ(movedTo(), -32);

    // A failed set leaves the installed map as it was.
    Insert failed(-16, -8);
    // The count runs on across requests. The first set used numbers 1 and 2, for its clean-up and
    // its insertion, so number 3 is the first insertion of this one.
    w.qas.failInsertions = {3};
    EXPECT_FALSE(w.checker.addModsInternal({&failed}));
    EXPECT_EQ(w.fi.tMap, one);
    EXPECT_EQ(movedTo(), -32);

    // A second set moves the location again; the map of the first is replaced and the location
    // it alone held (at -32) is freed, which the leak checker sees.
    w.qas.failInsertions.clear();
    Insert second(-16, -8);
    ASSERT_TRUE(w.checker.addModsInternal({&second}));
    EXPECT_NE(w.fi.tMap, one);
    EXPECT_EQ(movedTo(), -40);
    EXPECT_EQ(w.fi.applied, (std::set<StackMod *>{&first, &second}));
}

// ---- Ranges

TEST(StackModRanges, AccumulationMergesSplitsAndReplaces) {
    // Where ranges overlap, the modification accumulated last decides the kind, and neighbouring
    // ranges of one kind are joined. Inserting [-28, -4) over [-32, -24) and [-8, 0) gives [-32,
    // 0), while removing [-12, -4) from an insertion of [-16, 0) leaves a piece on either side. A
    // move counts as an insertion at its destination and a removal at its source.
    struct Row {
        const char *name;
        std::vector<std::function<StackMod *()>> mods;
        const char *normal;
        const char *cleanup;
    } rows[] = {
        {"touching inserts join", {[] { return new Insert(-8, 0); }, [] { return new Insert(-24, -8); }}, "I[-24,0)", ""},
        {"a removal splits an insert",
         {[] { return new Insert(-16, 0); }, [] { return new Remove(-12, -4); }}, "I[-16,-12)R[-12,-4)I[-4,0)", ""},
        {"an insert inside one", {[] { return new Insert(-16, 0); }, [] { return new Insert(-12, -8); }}, "I[-16,0)", ""},
        {"an insert over one", {[] { return new Insert(-12, -8); }, [] { return new Insert(-16, 0); }}, "I[-16,0)", ""},
        {"an insert joining two",
         {[] { return new Insert(-32, -24); }, [] { return new Insert(-8, 0); }, [] { return new Insert(-28, -4); }},
         "I[-32,0)", ""},
        {"a removal over two inserts",
         {[] { return new Insert(-16, -12); }, [] { return new Insert(-8, -4); }, [] { return new Remove(-20, 0); }},
         "R[-20,0)", ""},
        {"a removal from the same start",
         {[] { return new Insert(-16, -8); }, [] { return new Remove(-16, 0); }}, "R[-16,0)", ""},
        {"a removal ending an insert",
         {[] { return new Insert(-16, -8); }, [] { return new Remove(-12, 0); }}, "I[-16,-12)R[-12,0)", ""},
        {"a move", {[] { return new Move(-16, -8, -48); }}, "I[-48,-40)R[-16,-8)", ""},
        {"a randomization", {[] { return new Randomize; }}, "", ""},
        {"clean-up halves",
         {[] { return new Remove(StackMod::CLEANUP, -16, -8); }, [] { return new Insert(StackMod::CLEANUP, -8, 0); }},
         "", "R[-16,-8)I[-8,0)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        World w;
        for (auto &make : r.mods) {
            // Each modification is destroyed at the end of its turn, before the ranges are read,
            // so the accumulated ranges must hold numbers and not refer to the object.
            std::unique_ptr<StackMod> m(make());
            EXPECT_TRUE(w.checker.accumulateStackRanges(m.get()));
        }
        EXPECT_EQ(rangesText(w.checker.normalRanges), r.normal);
        EXPECT_EQ(rangesText(w.checker.cleanupRanges), r.cleanup);
    }
    World w;
    Canary c;
    // The slot is normally chosen while a whole request is handled. Calling the accumulation step
    // directly skips that, so the bounds are set by hand.
    c.init(-40, -8);
    EXPECT_TRUE(w.checker.accumulateStackRanges(&c));
    EXPECT_EQ(rangesText(w.checker.normalRanges), "I[-40,-8)");
    UnknownKind odd;
    EXPECT_FALSE(w.checker.accumulateStackRanges(&odd));
    EXPECT_EQ(rangesText(w.checker.normalRanges), "I[-40,-8)");
}

TEST(StackModRanges, PaddingAtTheEntryAndTheMirrorAtTheExits) {
    // Ranges are filled up to a multiple of 32 bytes on x86-64. An insertion of [-16, -8) has 8
    // bytes and needs 24 more, which become [-32, -8): the padding shares the range's end and
    // extends downward from it. The same request on x86 and a 32-byte range on x86-64 get none.
    struct Row {
        const char *name;
        Architecture arch;
        std::function<StackMod *()> make;
        std::vector<std::string> list;
    } rows[] = {
        {"one insert", Arch_x86_64, [] { return new Insert(-16, -8); },
         {"REMOVE [-32, -8) cleanup", "REMOVE [-16, -8) cleanup", "INSERT [-16, -8)", "INSERT [-32, -8)"}},
        {"one insert on x86", Arch_x86, [] { return new Insert(-16, -8); }, {"REMOVE [-16, -8) cleanup", "INSERT [-16, -8)"}},
        {"an aligned insert", Arch_x86_64, [] { return new Insert(-40, -8); }, {"REMOVE [-40, -8) cleanup", "INSERT [-40, -8)"}},
        // The move's two ranges are padded at the entry, and the exits take both paddings away.
        {"a move", Arch_x86_64, [] { return new Move(-16, -8, -48); },
         {"REMOVE [-32, -8) cleanup", "REMOVE [-64, -40) cleanup", "MOVE [-16, -8) to [-48, -40)", "INSERT [-64, -40)",
          "INSERT [-32, -8)"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        World w(r.arch);
        w.simple();
        std::unique_ptr<StackMod> m(r.make());
        std::string log = captureStackmods([&] { w.checker.addModsInternal({m.get()}); });
        std::string expected = "final set of modifications:\n";
        // The log prints modifications without their order, so the suffix, which marks the
        // clean-up entries for the reader of the table, is cut off before comparing.
        for (const std::string &t : r.list)
            expected += "\t " + t.substr(0, t.find(" cleanup")) + "\n";
        EXPECT_NE(log.find(expected), std::string::npos) << log;
    }
    // A run of several ranges counts the sum of their sizes: 8 + 8, padded by 16 at its end.
    World w;
    Insert a(-16, -8);
    Remove b(-8, 0);
    w.checker.accumulateStackRanges(&a);
    w.checker.accumulateStackRanges(&b);
    std::vector<StackMod *> list;
    EXPECT_TRUE(w.checker.alignStackRanges(32, StackMod::NORMAL, list));
    // The clean-up entries go to the front of the list, ahead of those already there, so they come
    // first in the expected text although this call is the second.
    EXPECT_TRUE(w.checker.alignStackRanges(32, StackMod::CLEANUP, list));
    EXPECT_EQ(texts(list), (std::vector<std::string>{"REMOVE [-16, 0) cleanup", "INSERT [-16, 0)"}));
    EXPECT_FALSE(w.checker.alignStackRanges(32, static_cast<StackMod::MOrder>(2), list));
    for (StackMod *m : list)
        delete m;
}

// The map against a model that paints each byte of the frame with the kind last put on it.
TEST(StackModRanges, AccumulatedRangesAreThePaintedBytesAndPaddingsCancel) {
    // The seed is fixed, so a failure repeats with the same round number and the same
    // modifications.
    std::mt19937 rng(41);
    for (int round = 0; round < 3000; ++round) {
        World w;
        std::map<int, StackMod::MType> painted;
        std::vector<std::unique_ptr<StackMod>> mods;
        int n = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) {
            // Starts run from -92 to 0 in steps of 4, and a range has at most 32 bytes, cut off at
            // height 0. A start of 0 gives an empty range, which paints nothing and so must leave
            // the map unchanged.
            int lo = -4 * static_cast<int>(rng() % 24);
            int hi = std::min(0, lo + 4 * (1 + static_cast<int>(rng() % 8)));
            bool ins = rng() % 2;
            if (rng() % 5 == 0) {
                int dest = -4 * static_cast<int>(rng() % 24) - 96;
                mods.emplace_back(new Move(lo, hi, dest));
                // The destination is painted before the source because the two can overlap. Moving
                // [-92, -60) to -96 has the destination [-96, -64), and the shared bytes [-92,
                // -64) must end up as removed. Swapping the two loops would make the model
                // disagree with the map.
                for (int x = dest; x < dest + (hi - lo); ++x) painted[x] = StackMod::INSERT;
                for (int x = lo; x < hi; ++x) painted[x] = StackMod::REMOVE;
            } else {
                mods.emplace_back(ins ? static_cast<StackMod *>(new Insert(lo, hi)) : new Remove(lo, hi));
                for (int x = lo; x < hi; ++x) painted[x] = ins ? StackMod::INSERT : StackMod::REMOVE;
            }
            ASSERT_TRUE(w.checker.accumulateStackRanges(mods.back().get()));
        }
        // Turns the painted bytes back into ranges by joining consecutive bytes of one kind. The
        // stored end is one past the last byte: inserted bytes -8 to -5 become the range [-8, -4).
        rangeMap runs;
        for (auto i = painted.begin(); i != painted.end();) {
            auto j = i;
            while (std::next(j) != painted.end() && std::next(j)->first == j->first + 1 && std::next(j)->second == i->second)
                ++j;
            runs[i->first] = {j->first + 1, i->second};
            i = std::next(j);
        }
        ASSERT_EQ(rangesText(w.checker.normalRanges), rangesText(runs)) << "round " << round;

        std::vector<StackMod *> list;
        ASSERT_TRUE(w.checker.alignStackRanges(32, StackMod::NORMAL, list));
        // Taken between the two calls, this is the number of paddings for the entry. The second
        // call must add one mirror for each, placed in front, so the first half of the finished
        // list belongs to the exits.
        std::size_t entrySide = list.size();
        ASSERT_TRUE(w.checker.alignStackRanges(32, StackMod::CLEANUP, list));
        ASSERT_EQ(list.size(), 2 * entrySide);
        int entry = 0, exit = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto *r = static_cast<RangeMod *>(list[i]);
            (r->type() == StackMod::INSERT ? entry : exit) += r->size();
            EXPECT_EQ(r->order(), i < entrySide ? StackMod::CLEANUP : StackMod::NORMAL);
            delete list[i];
        }
        ASSERT_EQ(entry, exit) << "round " << round;
    }
}

// Whole requests of random insertions, removals and moves: whatever the entry grows or shrinks
// (requests and padding), the exits give back.
TEST(StackModRanges, TheExitsUndoWhatTheEntryDoes) {
    std::mt19937 rng(42);
    int admitted = 0;
    for (int round = 0; round < 300; ++round) {
        World w;
        w.simple();
        std::vector<std::unique_ptr<StackMod>> mods;
        std::set<StackMod *> set;
        int n = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) {
            // Starts run from -16 to -104, with sizes from 4 to 24 bytes. Many ranges are thus not
            // multiples of 32, and padding takes part in the sums below.
            int lo = -8 * (2 + static_cast<int>(rng() % 12));
            int hi = lo + 4 * (1 + static_cast<int>(rng() % 6));
            int kind = static_cast<int>(rng() % 5);
            // Of the five values drawn, 4 gives a move, 1 and 3 a removal, 0 and 2 an insertion.
            mods.emplace_back(kind == 4 ? static_cast<StackMod *>(new Move(lo, hi, lo - 64))
                                        : kind % 2 ? static_cast<StackMod *>(new Remove(lo, hi))
                                                   : static_cast<StackMod *>(new Insert(lo, hi)));
            set.insert(mods.back().get());
        }
        if (!w.checker.addModsInternal(set))
            continue;
        ++admitted;
        long entry = 0, exit = 0;
        for (const Quorin_addressSpace::Insertion &i : w.qas.inserted) {
            // Insertions count as growth and removals as shrinking; a move's own snippet counts as
            // 0. One 32-byte insertion gives +32 at the entry and -32 at the exit, which satisfies
            // the comparison below.
            long grow = i.node->kind == AstNode::StackInsert ? i.node->size
                        : i.node->kind == AstNode::StackRemove ? -i.node->size
                                                                : 0;
            (i.at == 0x1000 ? entry : exit) += grow;
        }
        EXPECT_EQ(entry, -exit) << "round " << round;
    }
    // Refused sets are skipped above, so without this bound the test could pass having compared
    // next to nothing.
    EXPECT_GT(admitted, 250);
}

// ---- Shape

TEST(StackModShape, GrowingAfterShrinkingFailsThePathCheck) {
    // Heights fall as the stack grows. In the first row the path goes 0, -8, -16 and then back up,
    // one change of direction. In the second the middle block starts at 0 after the entry reached
    // -8, which is a shrink, and then grows to -8 again.
    struct Row {
        const char *name;
        std::vector<long> entry, middle, exit;
        bool ok;
    } rows[] = {
        {"grow then shrink", {0, -8}, {-16, -8}, {0}, true},
        {"shrink then grow", {0, -8}, {0, -8}, {0}, false},
        // The entry and exit blocks alone changing: no path check, whatever their heights.
        {"only the ends change", {0, -8, 0, -8}, {-8}, {-8, 0, -8, 0}, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        World w;
        // Each block has as many instructions as its row has heights, so no instruction is left
        // without one.
        Block *e = w.block(0x1000, static_cast<int>(r.entry.size()));
        Block *m = w.block(0x1100, static_cast<int>(r.middle.size()));
        Block *x = w.block(0x1200, static_cast<int>(r.exit.size()));
        w.edge(e, m);
        w.edge(m, x, Varnel::FALLTHROUGH);
        w.ret(x);
        w.heights(e, r.entry);
        w.heights(m, r.middle);
        w.heights(x, r.exit);
        StackAnalysis sa(w.func);
        EXPECT_EQ(w.checker.checkStackGrowth(sa), r.ok);
        EXPECT_EQ(w.checker.blockHeights.size(), 3u);
    }
}

TEST(StackModShape, PathsOverTheRecordedHeights) {
    World w;
    Block *a = w.block(0x1000), *b = w.block(0x1100), *c = w.block(0x1200);
    // Fills the checker's recorded heights directly, so checkPath can be tried on its own without
    // edges or a growth check before it.
    auto set = [&](Block *blk, std::vector<long> hs) {
        auto *v = new std::vector<Height>;
        for (long h : hs)
            v->push_back(Height(h));
        w.checker.blockHeights[blk] = v;
    };
    set(a, {0, -8});
    set(b, {-16, -8});
    // The combined sequence 0, -8, -16, -8 grows and then shrinks, which is allowed. Once c has
    // its heights, the path goes on from -8 to -16 and so grows after shrinking, which is refused.
    EXPECT_TRUE(w.checker.checkPath({a, b}));
    EXPECT_FALSE(w.checker.checkPath({a, b, c})); // c has no recorded sequence
    EXPECT_FALSE(w.checker.checkPath({}));
    set(c, {-8, -16});
    EXPECT_FALSE(w.checker.checkPath({a, b, c}));
}

TEST(StackModShape, CyclesAreCutAndLongWalksGiveUp) {
    {
        // A loop in the middle block: the walk does not go round it again.
        World w;
        Block *e = w.block(0x1000), *m = w.block(0x1100), *x = w.block(0x1200);
        w.edge(e, m);
        w.edge(m, m, Varnel::COND_TAKEN);
        w.edge(m, x, Varnel::COND_NOT_TAKEN);
        w.ret(x);
        w.heights(e, {0, -8, -16, -16});
        // The block grows to -24 and returns to -16. A second trip round the loop would grow again
        // after that shrink and fail the check, so the expected success depends on the cycle being
        // cut.
        w.heights(m, {-16, -24, -16, -16});
        w.heights(x, {-16, -8, 0, 0});
        StackAnalysis sa(w.func);
        EXPECT_TRUE(w.checker.checkStackGrowth(sa));
    }
    // The paths double with each diamond: 10 give 1024, while 40 give about 10 to the power 12.
    // The shape is the same in both cases, so the failure for 40 comes from the limit on the walk
    // and not from the heights.
    for (int diamonds : {10, 40}) {
        SCOPED_TRACE(diamonds);
        World w;
        Block *top = w.block(0x1000);
        w.heights(top, {0, -8, -8, -8});
        for (int i = 0; i < diamonds; ++i) {
            // The three blocks of a diamond are 0x10 apart and the diamonds 0x40. The last join,
            // for 40 diamonds, lies at 0x1ae0, still inside the code region that ends at 0x1fff.
            Block *l = w.block(0x1100 + 0x40 * i), *r = w.block(0x1110 + 0x40 * i), *j = w.block(0x1120 + 0x40 * i);
            w.edge(top, l, Varnel::COND_TAKEN);
            w.edge(top, r, Varnel::COND_NOT_TAKEN);
            w.edge(l, j);
            w.edge(r, j, Varnel::FALLTHROUGH);
            // The frame grows in the first diamond and stays; the last block gives it back.
            long h = i == 0 ? -8 : -16;
            w.heights(l, {h, -16, -16, -16});
            w.heights(r, {h, -16, -16, -16});
            w.heights(j, {-16, -16, -16, -16});
            top = j;
        }
        w.heights(top, {-16, -8, 0, 0});
        w.ret(top);
        StackAnalysis sa(w.func);
        bool ok = true;
        std::string log = captureStackmods([&] { ok = w.checker.checkStackGrowth(sa); });
        EXPECT_EQ(ok, diamonds == 10);
        EXPECT_EQ(log.find("gave up after") != std::string::npos, diamonds == 40) << log;
    }
}

TEST(StackModShape, AFailedGrowthCheckRefusesLaterSetsAtOnce) {
    World w;
    Block *e = w.block(0x1000), *m = w.block(0x1100), *x = w.block(0x1200);
    w.edge(e, m);
    w.edge(m, x);
    w.ret(x);
    w.heights(e, {0, -8, -8, -8});
    // The entry block leaves the height at -8 and this one begins at 0, so the stack shrinks
    // between them and then grows again, which is the refused shape.
    w.heights(m, {0, -8, -8, -8});
    w.heights(x, {0, 0, 0, 0});
    w.pointsIn(e);
    w.pointsIn(x);
    w.qf.entry = {w.image.points.find(0x1000)->second};
    w.qf.exit = {w.image.points.find(0x1203)->second};
    Insert ins(-64, -32);
    const char *refusal = "Found that the stack grows and shrinks multiple times in this function";
    EXPECT_NE(captureStackmods([&] { EXPECT_FALSE(w.checker.addModsInternal({&ins})); }).find(refusal), std::string::npos);
    // The verdict is kept in the checker. Heights corrected afterwards are not looked at again for
    // this kind of request.
    EXPECT_TRUE(w.checker.growthUnsafe);
    // Even with a good shape now, the function stays refused; a canary needs no growth check.
    w.heights(m, {-8, -8, -8, -8});
    EXPECT_NE(captureStackmods([&] { EXPECT_FALSE(w.checker.addModsInternal({&ins})); }).find(refusal), std::string::npos);
    Quorin_function fail;
    Canary c(&fail);
    EXPECT_TRUE(w.checker.addModsInternal({&c}));
}

// ---- Points

TEST(StackModPoints, InsertionsFromTheEntryForward) {
    {
        World w;
        Block *b = w.simple();
        // A second point at the entry's start, also listed as an entry point. The search must
        // return both, in the order of the function's own list.
        Quorin_point *second = w.point(0x1000);
        w.qf.entry.push_back(second);
        Insert ins(-16, -8);
        std::vector<Quorin_point *> points;
        long disp = 0;
        StackAnalysis sa(w.func);
        ASSERT_TRUE(w.checker.findInsertOrRemovePoints(sa, &ins, points, disp));
        EXPECT_EQ(points, w.qf.entry);
        (void)b;
    }
    // No point at the entry's start: the first instruction with one on each path.
    World w;
    Block *e = w.block(0x1000), *l = w.block(0x1100), *r = w.block(0x1200), *j = w.block(0x1300);
    w.edge(e, l, Varnel::COND_TAKEN);
    w.edge(e, r, Varnel::COND_NOT_TAKEN);
    w.edge(l, j);
    w.edge(r, j);
    w.ret(j);
    w.edge(e, w.sink(), Varnel::CALL, true, true);
    // A path ends at its first point. The left arm takes 0x1102 and ignores 0x1103, the right arm
    // takes 0x1200, and the point in the joining block is not reached by either.
    Quorin_point *pl = w.point(0x1102), *pl2 = w.point(0x1103), *pr = w.point(0x1200), *pj = w.point(0x1300);
    w.qf.entry = {pl};
    StackAnalysis sa(w.func);
    Insert ins(-16, -8);
    std::vector<Quorin_point *> points;
    long disp = 0;
    ASSERT_TRUE(w.checker.findInsertOrRemovePoints(sa, &ins, points, disp));
    // Compared as a set, since the order in which the two arms are searched is of no importance.
    std::set<Quorin_point *> got(points.begin(), points.end());
    EXPECT_EQ(got, (std::set<Quorin_point *>{pl, pr}));
    (void)pl2;
    (void)pj;

    // The first point of a path inside a loop spoils the whole search.
    w.loopOf({r});
    points.clear();
    EXPECT_FALSE(w.checker.findInsertOrRemovePoints(sa, &ins, points, disp));
    // Moves and canaries have no insertion points of this kind.
    Move mv(-16, -8, -32);
    EXPECT_FALSE(w.checker.findInsertOrRemovePoints(sa, &mv, points, disp));
}

TEST(StackModPoints, CleanUpFromReturnsAndTailCallsBackward) {
    World w;
    Block *e = w.block(0x1000), *a = w.block(0x1100), *r = w.block(0x1200), *t = w.block(0x1300), *n = w.block(0x1400);
    w.edge(e, a, Varnel::COND_TAKEN);
    w.edge(e, t, Varnel::COND_NOT_TAKEN);
    w.edge(e, n, Varnel::COND_NOT_TAKEN);
    w.edge(a, r, Varnel::FALLTHROUGH);
    w.ret(r);
    w.edge(t, w.sink(), Varnel::DIRECT, true, true); // a tail call
    w.edge(n, w.sink(), Varnel::CALL, true, true);   // a call that does not return
    // The return block has no point: its predecessor's last one serves.
    Quorin_point *pa = w.point(0x1102), *pa0 = w.point(0x1100), *pt = w.point(0x1303), *pn = w.point(0x1403);
    StackAnalysis sa(w.func);
    Remove cleanup(StackMod::CLEANUP, -16, -8);
    std::vector<Quorin_point *> points;
    long disp = 0;
    ASSERT_TRUE(w.checker.findInsertOrRemovePoints(sa, &cleanup, points, disp));
    // Going backward, the return block is empty and its predecessor offers two points, of which
    // the later one, 0x1102, is taken. The tail call's own point is used as it is, and the block
    // that ends in a call contributes nothing.
    std::set<Quorin_point *> got(points.begin(), points.end());
    EXPECT_EQ(got, (std::set<Quorin_point *>{pa, pt}));
    (void)pa0;
    (void)pn;
}

TEST(StackModPoints, ACycleWithoutPointsEnds) {
    // Both back edges lead to blocks already visited and there is no point anywhere, so the
    // forward search has to stop by remembering where it has been. The function also has no return
    // or tail call from which a clean-up search could start.
    World w;
    Block *e = w.block(0x1000), *a = w.block(0x1100), *b = w.block(0x1200);
    w.edge(e, a);
    w.edge(a, b);
    w.edge(b, a, Varnel::COND_TAKEN);
    w.edge(b, e, Varnel::COND_NOT_TAKEN);
    StackAnalysis sa(w.func);
    Insert ins(-16, -8);
    Remove cleanup(StackMod::CLEANUP, -16, -8);
    std::vector<Quorin_point *> points;
    long disp = 0;
    EXPECT_FALSE(w.checker.findInsertOrRemovePoints(sa, &ins, points, disp));
    EXPECT_FALSE(w.checker.findInsertOrRemovePoints(sa, &cleanup, points, disp));
    EXPECT_TRUE(points.empty());
}

TEST(StackModPoints, SeveralPointsAtOneAddressAreNarrowedToTheFunction) {
    World w;
    Block *b = w.block(0x1000);
    w.heights(b, {-4, -8, -8, -8});
    Quorin_function other;
    w.point(0x1000, &other);
    Quorin_point *mine = w.point(0x1000);
    w.point(0x1001, &other);
    w.point(0x1001, &other);
    StackAnalysis sa(w.func);
    Quorin_point *p = nullptr;
    long disp = 0;
    // Two points share this address and one belongs to the function under test, so that one is
    // chosen. At 0x1001 both belong to another function and at 0x1002 there is none, and both of
    // those calls fail.
    ASSERT_TRUE(w.checker.checkInsn(b, 0x1000, 0, sa, p, disp));
    EXPECT_EQ(p, mine);
    // The height before the instruction is -4 and the third argument is 0, so the displacement
    // comes out as 0 - (-4) = 4.
    EXPECT_EQ(disp, 4);
    EXPECT_FALSE(w.checker.checkInsn(b, 0x1001, 0, sa, p, disp));
    EXPECT_FALSE(w.checker.checkInsn(b, 0x1002, 0, sa, p, disp));
}

TEST(StackModPoints, CanaryChecksOnReturnsAndSinkJumpsOnly) {
    World w;
    Block *e = w.block(0x1000), *r = w.block(0x1100), *j = w.block(0x1200), *n = w.block(0x1300);
    w.edge(e, r, Varnel::COND_TAKEN);
    w.edge(e, j, Varnel::COND_NOT_TAKEN);
    w.edge(e, n, Varnel::COND_NOT_TAKEN);
    w.ret(r);
    w.edge(j, w.sink(), Varnel::DIRECT, true, true);
    w.edge(n, w.sink(), Varnel::CALL, true, true);
    Quorin_point *entry = w.point(0x1000), *xr = w.point(0x1103), *xj = w.point(0x1203), *xn = w.point(0x1303);
    std::vector<Quorin_point *> insertPoints, checkPoints;
    EXPECT_FALSE(w.checker.findCanaryPoints(insertPoints, checkPoints)); // no entry points
    w.qf.entry = {entry};
    EXPECT_FALSE(w.checker.findCanaryPoints(insertPoints, checkPoints)); // no exit points
    w.qf.exit = {xr, xj, xn};
    // The call before had an entry point and failed for want of exits, so the list is emptied to
    // keep anything it may have added out of the exact comparison below.
    insertPoints.clear();
    ASSERT_TRUE(w.checker.findCanaryPoints(insertPoints, checkPoints));
    EXPECT_EQ(insertPoints, std::vector<Quorin_point *>{entry});
    // The exit at 0x1303 is dropped because its block leaves through a call edge. The return and
    // the jump to the sink keep theirs.
    EXPECT_EQ(checkPoints, (std::vector<Quorin_point *>{xr, xj}));
}

// ---- Access safety

TEST(StackModSafety, BoundariesStrictlyInsideTheAccessedRange) {
    World w;
    w.simple();
    // mov %eax,-0x14(%rbp): a 4-byte access.
    const unsigned char bytes[] = {0x89, 0x45, 0xec};
    // What matters here is the 4-byte size of the access, used when no slot is known. Where the
    // access lands is given by the readHeight values below, not by the operand.
    Brennac::Instruction insn = Brennac::InstructionDecoder(bytes, sizeof bytes, Arch_x86_64).decode();
    w.fi.offVec = new OffsetVector;
    StackLocation slot(Height(-24), 8, StackAccess::DEBUGINFO_LOCAL);
    // The slot covers [-24, -16). An access at -20 falls within it and is judged by the whole
    // slot, whereas one at -40 has no slot and is judged by its own 4 bytes, [-40, -36).
    w.fi.offVec->insert(Height(-24), Height(-16), &slot, false);
    StackAccess inSlot, loose;
    inSlot.readHeight = Height(-20);
    loose.readHeight = Height(-40);
    // Each modification is tried against both accesses. Inserting at -20 cuts the slot [-24, -16)
    // but is harmless to [-40, -36); inserting at -38 does the opposite. A boundary at -24 or -16
    // touches the slot's edge without being inside it.
    struct Row {
        const char *name;
        std::function<StackMod *()> make;
        bool safeInSlot, safeLoose;
        const char *message;
    } rows[] = {
        {"insert at the slot's start", [] { return new Insert(-32, -24); }, true, true, ""},
        {"insert at the slot's end", [] { return new Insert(-16, -8); }, true, true, ""},
        {"insert inside the slot", [] { return new Insert(-20, -8); }, false, true, "\t\t Insert inside the access range. Unsafe.\n"},
        {"remove across the slot", [] { return new Remove(-28, -22); }, false, true, "\t\t Remove inside the access range. Unsafe.\n"},
        // A removal that swallows the whole slot has no boundary inside it.
        {"remove over the slot", [] { return new Remove(-32, -8); }, true, true, ""},
        {"insert inside the loose access", [] { return new Insert(-38, -8); }, true, false, "\t\t Insert inside the access range. Unsafe.\n"},
        {"move source", [] { return new Move(-22, -18, -64); }, false, true, "\t\t Move source inside the access range. Unsafe.\n"},
        {"move destination", [] { return new Move(-64, -60, -20); }, false, true, "\t\t Move dest inside the access range. Unsafe.\n"},
        {"another kind", [] { return new Randomize; }, false, false, "\t\t Unknown modification type.\n"},
        {"an unknown kind", [] { return new UnknownKind; }, false, false, "\t\t Unknown modification type.\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<StackMod> m(r.make());
        w.fi.applied = {m.get()};
        bool safe = true;
        std::string log = captureStackmods([&] { safe = w.checker.isAccessSafe(insn, &inSlot); });
        EXPECT_EQ(safe, r.safeInSlot);
        if (!r.safeInSlot) {
            // Only the end of the log is compared, because other lines may come before the
            // verdict.
            EXPECT_EQ(log.substr(log.size() - std::strlen(r.message)), r.message);
        }
        log = captureStackmods([&] { safe = w.checker.isAccessSafe(insn, &loose); });
        EXPECT_EQ(safe, r.safeLoose);
        // Searching backward from position 0 tests whether the log begins with this text, so the
        // notice about the missing slot must be the first thing written.
        EXPECT_EQ(log.rfind("\t could not find entry in offVec for this access to -40, defaulting to getAccessSize\n", 0), 0u) << log;
    }

    // The slot moved to [-36, -28): an insert boundary at -32 is now inside it, -24 no longer.
    TMap moved;
    StackLocation key(Height(-24), 8, StackAccess::DEBUGINFO_LOCAL), now(Height(-36), 8, StackAccess::DEBUGINFO_LOCAL);
    moved[&key] = &now;
    w.fi.tMap = &moved;
    Insert at32(-32, -28), at24(-28, -24);
    w.fi.applied = {&at32};
    EXPECT_FALSE(w.checker.isAccessSafe(insn, &inSlot));
    w.fi.applied = {&at24};
    EXPECT_TRUE(w.checker.isAccessSafe(insn, &inSlot));
    // The map and the two modifications are local objects declared after the world, so they are
    // destroyed before it. The pointers are dropped here so that the world's destruction does not
    // meet them.
    w.fi.tMap = nullptr;
    w.fi.applied.clear();
}
