// The slicer stand-in and the two jump-table slice predicates over small functions of real x86
// machine code written by hand.
#include "BoundFactCalculator.h"
#include "JumpTableFormatPred.h"
#include "JumpTableIndexPred.h"

#include "AssignmentConverter.h"
#include "InstructionDecoder.h"
#include "support/CodeCfg.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Travex;
using Testing::CodeCfg;
// Runs backward slices and the two jump-table predicates over tiny control-flow graphs built from
// hand-encoded instructions, mostly x86-64 with one PowerPC and one AArch64 case. A test builds a
// CodeCfg, turns the instruction of interest into assignments, and compares what the slice or
// predicate leaves behind with expected strings. The format tests mostly let a Slicer drive the
// predicate and read its fields afterwards. The index tests call the predicate's steps directly or
// fill its recorded assignments by hand before building the analysis graph. Addresses in the
// expected strings follow from the instruction lengths, so changing the bytes shifts them.
typedef CodeCfg::Bytes B;
typedef std::vector<CodeCfg::BlockCode> Code;

namespace {

// Converts the one instruction at the given address. The block index must name the block that
// holds the address, as nothing here checks it. Every call makes new Assignment objects, so two
// conversions of one instruction are different entries in a set; the test of the 51-assignment
// limit depends on that.
std::vector<Assignment::Ptr> convert(const CodeCfg &cfg, Address at, unsigned block) {
    std::vector<Assignment::Ptr> as;
    AssignmentConverter(false, false).convert(cfg.insn(at), at, cfg.func, cfg.blocks[block], as);
    return as;
}

// Picks one result of an instruction that writes several, such as a compare with its flags. The
// match is on the full printed name: flags carry the prefix x86::, 64-bit registers x86_64::. With
// no match the pointer is null.
Assignment::Ptr output(const std::vector<Assignment::Ptr> &as, const std::string &out) {
    for (const Assignment::Ptr &a : as)
        if (a->out().absloc().format() == out)
            return a;
    return Assignment::Ptr();
}

// Gives the label used in expected values: the address in hex without 0x, then the written
// location, as in 1020:x86_64::rax.
std::string name(const Assignment::Ptr &a) {
    std::ostringstream s;
    s << std::hex << a->addr() << ":" << a->out().absloc().format();
    return s.str();
}

// Everything the parsing debug channel shows while f runs.
template <typename F> std::string debugOf(F f) {
    // This flag stays set after the call, while the parsing channel is switched off again before
    // returning.
    trx_debug_initialized = true;
    trx_debug_parsing = 1;
    // Capturing has to start before f runs and end after it; the result holds whatever f writes to
    // stderr, so callers search it for a message instead of comparing it whole.
    testing::internal::CaptureStderr();
    f();
    const std::string out = testing::internal::GetCapturedStderr();
    trx_debug_parsing = 0;
    return out;
}

// Records what the slicer reports.
struct Recorder : Slicer::Predicates {
    // Keeps the order of the calls, which the tests compare as a sequence, and lets the slice go
    // on.
    bool addNodeCallback(Assignment::Ptr a, std::set<Varnel::Edge *> &) override {
        added.push_back(name(a));
        return true;
    }
    bool modifyCurrentFrame(Slicer::SliceFrame &frame, Graph::Ptr, Slicer *) override {
        // Only the first frame with an active region is kept: once firstFrame has an entry, later
        // frames are skipped. One reader per region is noted, the front one.
        if (firstFrame.empty())
            for (const auto &e : frame.active)
                firstFrame.push_back(e.first.format() + " read by " + name(e.second.front().ptr));
        return true;
    }
    // With an empty ignored set no edge is held back; a test must insert edges before it starts
    // the slice.
    bool ignoreEdge(Varnel::Edge *e) override { return ignored.count(e) != 0; }
    std::vector<std::string> added;
    std::vector<std::string> firstFrame;
    std::set<Varnel::Edge *> ignored;
};

// B0: mov $5,%ecx; cmp $3,%edi; ja B2. B1: lea (%rcx,%rcx),%rax; mov %rdx,%rbx; jmp *%rax.
// B2: ret.
struct Dispatch : CodeCfg {
    // The instruction lengths place the compare at 0x1005, the ja at 0x1008 and the indirect jump
    // at 0x1027, the addresses the tests ask for.
    Dispatch()
        : CodeCfg(Code{{0x1000, {{0xb9, 5, 0, 0, 0}, {0x83, 0xff, 0x03}, {0x77, 0x38}}},
                   {0x1020, {{0x48, 0x8d, 0x04, 0x09}, {0x48, 0x89, 0xd3}, {0xff, 0xe0}}},
                   {0x1040, {{0xc3}}}}) {
        taken = edge(0, 2, Varnel::COND_TAKEN);
        // ja leaves for B2 when edi is above 3 unsigned, so the way to the indirect jump is the
        // not-taken one. It is the only edge into B1.
        notTaken = edge(0, 1, Varnel::COND_NOT_TAKEN);
    }
    Varnel::Edge *taken, *notTaken;
};

// The chain is jump, then lea for rax, then mov $5,%ecx for rcx. The mov to rbx at 0x1024 feeds
// nothing the jump needs and must not turn up in any row.
TEST(SlicerStandIn, ContractsOfTheBackwardSlice) {
    const struct {
        const char *what;
        // With controlDeps the slice also takes in the ja that decides whether B1 runs, and
        // through it the five flags written by the compare at 0x1005. ignoreInto blocks the way
        // from B0 into B1.
        bool controlDeps, ignoreInto;
        std::vector<std::string> added;
        std::size_t visitedEdges;
    } rows[] = {
        {"data dependences only", false, false, {"1027:x86_64::rip", "1020:x86_64::rax", "1000:x86_64::rcx"}, 1},
        {"control dependences add the jump and the compare's flags", true, false,
         {"1027:x86_64::rip", "1020:x86_64::rax", "1008:x86_64::rip", "1005:x86::of", "1005:x86::sf",
          "1005:x86::zf", "1005:x86::pf", "1005:x86::cf", "1000:x86_64::rcx"},
         1},
        {"an ignored edge is not crossed", true, true, {"1027:x86_64::rip", "1020:x86_64::rax"}, 0},
    };
    for (const auto &row : rows) {
        Dispatch cfg;
        // The first assignment of the indirect jump is the one that writes rip; the later
        // comparison with start is by pointer, so it is kept here.
        Assignment::Ptr start = convert(cfg, 0x1027, 1)[0];
        Recorder rec;
        rec.setSearchForControlFlowDep(row.controlDeps);
        if (row.ignoreInto)
            rec.ignored.insert(cfg.notTaken);
        Slicer slicer(start, cfg.blocks[1], cfg.func);
        Graph::Ptr g = slicer.backwardSlice(rec);
        EXPECT_EQ(rec.added, row.added) << row.what;
        // One node for each reported assignment: three, nine and two in the three rows.
        EXPECT_EQ(g->size(), row.added.size()) << row.what;
        // An ignored edge does not count as visited, so the last row expects zero.
        EXPECT_EQ(slicer.visitedEdges().size(), row.visitedEdges) << row.what;
        if (row.visitedEdges) {
            EXPECT_TRUE(slicer.visitedEdges().count(cfg.notTaken)) << row.what;
        }
        // The start's reader is the start itself.
        EXPECT_EQ(rec.firstFrame, std::vector<std::string>{"x86_64::rax read by 1027:x86_64::rip"}) << row.what;
        // Edges run from definition to use: the lea's out-edge reaches the jump.
        for (const Node::Ptr &n : g->allNodes()) {
            SliceNode &s = static_cast<SliceNode &>(*n);
            if (name(s.assign()) == "1020:x86_64::rax") {
                // A fatal check, because the next line dereferences the first out-edge.
                ASSERT_EQ(n->outs().size(), 1u);
                EXPECT_EQ(static_cast<SliceNode &>(*(*n->outs().begin())->target()).assign(), start);
            }
        }
    }
}

// Both ways of stopping take effect after the second assignment has been reported, so the lea is
// still recorded but the mov at 0x1000 is not.
TEST(SlicerStandIn, AFalseCallbackOrTheFirstOptionEndsTheSlice) {
    struct StopAt : Recorder {
        bool addNodeCallback(Assignment::Ptr a, std::set<Varnel::Edge *> &e) override {
            Recorder::addNodeCallback(a, e);
            // The base class records first, so the size is 1 on the first call, which continues,
            // and 2 on the second, which returns false.
            return added.size() < 2;
        }
    };
    struct EndAfterOne : Recorder {
        bool addNodeCallback(Assignment::Ptr a, std::set<Varnel::Edge *> &e) override {
            Recorder::addNodeCallback(a, e);
            // Here the callback itself answers true both times; the option, set on the second
            // call, is what ends the slice.
            setStopSlicing(added.size() == 2);
            return true;
        }
    };
    for (int which = 0; which < 2; ++which) {
        Dispatch cfg;
        StopAt stop;
        EndAfterOne end;
        // The cast gives both arms the common type Recorder; the two local structs do not convert
        // to each other.
        Recorder &rec = which ? static_cast<Recorder &>(end) : stop;
        Slicer slicer(convert(cfg, 0x1027, 1)[0], cfg.blocks[1], cfg.func);
        slicer.backwardSlice(rec);
        EXPECT_EQ(rec.added, (std::vector<std::string>{"1027:x86_64::rip", "1020:x86_64::rax"})) << which;
    }
}

// The format slice of a hand-written dispatch.
struct FormatRun {
    // The whole slice runs inside the constructor, so a finished FormatRun is ready to be
    // inspected. A test that wants the debug output must therefore capture it around the
    // construction.
    FormatRun(CodeCfg &c, Address jump, unsigned block) : cfg(c), reach(thunks), se(&c.source, c.region) {
        // Relies on the jump's write of the program counter being the first assignment converted.
        start = convert(cfg, jump, block)[0];
        pred.reset(new JumpTableFormatPred(cfg.func, cfg.blocks[block], reach, thunks, se));
        Slicer slicer(start, cfg.blocks[block], cfg.func);
        slicer.backwardSlice(*pred);
    }
    // Asks for all four parts, since jumpTableFormat alone is also true for a jump to plain
    // constants, where no index is found.
    bool dispatch() const {
        return pred->jumpTableFormat && pred->foundIndex && pred->foundTableBase && pred->memoryReadAssignment;
    }
    CodeCfg &cfg;
    // Declared before reach, which is built from it; members are initialised in the order of
    // declaration, not in that of the initialiser list.
    ThunkData thunks;
    ReachFact reach;
    SymbolicExpression se;
    Assignment::Ptr start;
    std::unique_ptr<JumpTableFormatPred> pred;
};

// Sixty-four zero bytes, room for eight entries of eight bytes. Placed at 0x2000 they cover 0x2000
// to 0x203f.
const B table(64, 0);

TEST(JumpTableFormat, BasePlusIndexTimesEightInTheJumpItself) {
    // The bytes are jmp *0x2000(,%rdi,8): no base register, a 32-bit displacement as table base
    // and rdi scaled by eight.
    CodeCfg cfg(Code{{0x1000, {{0xff, 0x24, 0xfd, 0x00, 0x20, 0x00, 0x00}}}}, Arch_x86_64, 0x2000, table);
    FormatRun run(cfg, 0x1000, 0);
    EXPECT_TRUE(run.dispatch());
    // The first memory read is the table read: here the jump's own.
    EXPECT_EQ(run.pred->memoryReadAssignment, run.start);
    EXPECT_EQ(run.pred->indexAssignment, run.start);
    EXPECT_EQ(run.pred->indexRegion.format(), "x86_64::rdi");
    // 8192 is the displacement 0x2000 in decimal; the outer deref is the table read done by the
    // jump.
    EXPECT_EQ(run.pred->format(), "<deref>(<add>(<8192:64>,<uMult>(<V(x86_64::rdi)>,<8:64>,),),)");
}

TEST(JumpTableFormat, ABaseOutsideTheProgramIsNoTable) {
    // The same jump with displacement 0x9000, far past the table data that ends at 0x203f. The
    // shape of the expression is unchanged, so only the address can make the predicate turn it
    // down.
    CodeCfg cfg(Code{{0x1000, {{0xff, 0x24, 0xfd, 0x00, 0x90, 0x00, 0x00}}}}, Arch_x86_64, 0x2000, table);
    FormatRun run(cfg, 0x1000, 0);
    EXPECT_FALSE(run.pred->jumpTableFormat);
    EXPECT_FALSE(run.pred->foundTableBase);
}

TEST(JumpTableFormat, TheLowerAddressPredecessorSuppliesAnInnerNode) {
    // B1: mov $0x2000,%ecx. B2: mov %rsi,%rcx. B3: mov (%rcx,%rdi,8),%rax; jmp *%rax. B2's way in
    // is walked first; only when B1's is also in the graph does the base appear.
    CodeCfg cfg(Code{{0x1000, {{0x90}}},
                 {0x1020, {{0xb9, 0x00, 0x20, 0x00, 0x00}}},
                 {0x1040, {{0x48, 0x89, 0xf1}}},
                 {0x1060, {{0x48, 0x8b, 0x04, 0xf9}, {0xff, 0xe0}}}},
                Arch_x86_64, 0x2000, table);
    // The order of these two calls matters: this edge comes first so that B2 is walked first and
    // rcx is at first only a copy of rsi.
    cfg.edge(2, 3, Varnel::FALLTHROUGH);
    cfg.edge(1, 3, Varnel::DIRECT);
    FormatRun run(cfg, 0x1064, 3);
    EXPECT_TRUE(run.dispatch());
    // The constant from 0x1020 wins over the copy of rsi at 0x1040, so rsi does not show in the
    // final expression.
    EXPECT_EQ(run.pred->format(), "<deref>(<add>(<8192:64>,<uMult>(<V(x86_64::rdi)>,<8:64>,),),)");
    EXPECT_EQ(name(run.pred->memoryReadAssignment), "1060:x86_64::rax");
}

TEST(JumpTableFormat, ConstantTargetsNeedNoFormat) {
    // Both ways load rax with a constant. Among the predecessors of one variable the lowest
    // address supplies it, so each call lands one constant: when the slice meets the lower
    // address first, that one alone; when it meets the higher one first, both, one per call.
    for (bool lowerFirst : {true, false}) {
        CodeCfg cfg(Code{{0x1000, {{0x74, 0x3e}}},
                     {0x1020, {{0xb8, 0x00, 0x11, 0x00, 0x00}}},
                     {0x1040, {{0xb8, 0x00, 0x12, 0x00, 0x00}}},
                     {0x1060, {{0xff, 0xe0}}}});
        cfg.edge(0, 1, Varnel::COND_NOT_TAKEN);
        cfg.edge(0, 2, Varnel::COND_TAKEN);
        // Only the order in which the two edges into B3 are added differs between the runs; it
        // decides which mov joins the graph first.
        if (lowerFirst) {
            cfg.edge(1, 3, Varnel::DIRECT);
            cfg.edge(2, 3, Varnel::FALLTHROUGH);
        } else {
            // The mov at 0x1040 arrives alone and lands 0x1200; then the one at 0x1020 joins, has
            // the lower address and lands 0x1100. In the other order 0x1100 is supplied both
            // times.
            cfg.edge(2, 3, Varnel::FALLTHROUGH);
            cfg.edge(1, 3, Varnel::DIRECT);
        }
        FormatRun run(cfg, 0x1060, 3);
        EXPECT_TRUE(run.pred->jumpTableFormat);
        EXPECT_FALSE(run.pred->foundIndex);
        EXPECT_EQ(run.pred->constantTargets,
                  lowerFirst ? std::set<Address>{0x1100} : (std::set<Address>{0x1100, 0x1200}));
    }
}

// B0: <set-up>; mov %rsi,-0x10(%rbp) or a stored immediate. B1: mov -0x10(%rbp),%rdx;
// mov (%rdx,%rax,8),%rax; jmp *%rax: the base comes back from a spill.
struct Spill : CodeCfg {
    // The set-up is the whole of B0 and must store to -0x10(%rbp), the slot that B1 reloads at
    // 0x1020. The table read is then at 0x1024 and the jump at 0x1028. The edge type is a
    // parameter because it decides whether the store can be found.
    Spill(const std::vector<B> &setup, Varnel::EdgeTypeEnum way)
        : CodeCfg(Code{{0x1000, setup}, {0x1020, {{0x48, 0x8b, 0x55, 0xf0}, {0x48, 0x8b, 0x04, 0xc2}, {0xff, 0xe0}}}},
                  Arch_x86_64, 0x2000, table) {
        edge(0, 1, way);
    }
};

TEST(JumpTableFormat, AReloadIsFollowedToTheStoredRegister) {
    // mov $0x2000,%esi, then mov %rsi,-0x10(%rbp). Going backward, the table read is the first
    // memory read and the reload the second, which is what makes the predicate look for a store.
    Spill cfg({{0xbe, 0x00, 0x20, 0x00, 0x00}, {0x48, 0x89, 0x75, 0xf0}}, Varnel::FALLTHROUGH);
    FormatRun run(cfg, 0x1028, 1);
    EXPECT_TRUE(run.dispatch());
    EXPECT_EQ(run.pred->format(), "<deref>(<add>(<8192:64>,<uMult>(<V(x86_64::rax)>,<8:64>,),),)");
    ASSERT_EQ(run.pred->spillSubstitutions.size(), 1u);
    // The substitution is filed under the assignment that uses the reloaded register. Its pair
    // says what to replace and by what: rdx by rsi, which then leads to the constant 0x2000.
    const auto &sub = *run.pred->spillSubstitutions.begin();
    EXPECT_EQ(name(sub.first), "1024:x86_64::rax");
    EXPECT_EQ(sub.second.first->format(), "<V(x86_64::rdx)>");
    EXPECT_EQ(sub.second.second->format(), "<V(x86_64::rsi)>");
}

TEST(JumpTableFormat, AStoredImmediateLeavesTheDefaultRegion) {
    // movq $0x2000,-0x10(%rbp) stores without a source register.
    Spill cfg({{0x48, 0xc7, 0x45, 0xf0, 0x00, 0x20, 0x00, 0x00}}, Varnel::FALLTHROUGH);
    FormatRun run(cfg, 0x1028, 1);
    ASSERT_EQ(run.pred->spillSubstitutions.size(), 1u);
    // There is no register to carry the search on with, so the replacement is a variable over a
    // default region. The 0x2000 in the store therefore does not reach the expression as a base.
    EXPECT_EQ(run.pred->spillSubstitutions.begin()->second.second->format(), "<V(U)>");
    EXPECT_FALSE(run.pred->foundTableBase);
}

// Call and return edges are held to the same rule as catch edges: the search for the matching
// store does not go back over them, though B0 holds a perfectly matching one.
TEST(JumpTableFormat, AStoreReachedOnlyOverACatchEdgeIsNotFound) {
    for (Varnel::EdgeTypeEnum way : {Varnel::CATCH, Varnel::CALL, Varnel::RET}) {
        Spill cfg({{0xbe, 0x00, 0x20, 0x00, 0x00}, {0x48, 0x89, 0x75, 0xf0}}, way);
        // Held by pointer so that it can be built inside the captured lambda and still be read
        // after it.
        std::unique_ptr<FormatRun> run;
        const std::string debug = debugOf([&] { run.reset(new FormatRun(cfg, 0x1028, 1)); });
        EXPECT_NE(debug.find("\t\t Cannot find match\n"), std::string::npos) << way;
        EXPECT_FALSE(run->pred->jumpTableFormat) << way;
        EXPECT_TRUE(run->pred->spillSubstitutions.empty()) << way;
    }
}

TEST(JumpTableFormat, AReloadWithoutExactlyOneMemoryOperandIsNotFollowed) {
    // pop %rdx reads its slot through no operand: there is no operand to look for.
    CodeCfg cfg(Code{{0x1000, {{0x56}}}, {0x1020, {{0x5a}, {0x48, 0x8b, 0x04, 0xc2}, {0xff, 0xe0}}}},
                Arch_x86_64, 0x2000, table);
    cfg.edge(0, 1, Varnel::FALLTHROUGH);
    // The pop takes one byte, so the table read is at 0x1021 and the jump at 0x1025.
    FormatRun run(cfg, 0x1025, 1);
    EXPECT_FALSE(run.pred->jumpTableFormat);
    EXPECT_TRUE(run.pred->spillSubstitutions.empty());
    // The table read was met before the pop going backward, so it stays recorded although the
    // format then fails.
    EXPECT_EQ(name(run.pred->memoryReadAssignment), "1021:x86_64::rax");
}

TEST(JumpTableFormat, ASecondMemoryReadThatNoNodeExplainsEndsTheFormat) {
    // Scripted frames over mov (%rdx,%rax,8),%rax; jmp *%rax: the first frame holds the table
    // read, the second a stack slot that no node of the graph reads.
    CodeCfg cfg(Code{{0x1000, {{0x48, 0x8b, 0x04, 0xc2}, {0xff, 0xe0}}}}, Arch_x86_64, 0x2000, table);
    ThunkData thunks;
    ReachFact reach(thunks);
    SymbolicExpression se(&cfg.source, cfg.region);
    JumpTableFormatPred pred(cfg.func, cfg.blocks[0], reach, thunks, se);
    const Assignment::Ptr load = output(convert(cfg, 0x1000, 0), "x86_64::rax"), jump = convert(cfg, 0x1004, 0)[0];
    Graph::Ptr g = Graph::createGraph();
    // Definition first, use second, the direction in which slice edges run.
    g->insertPair(SliceNode::create(load, cfg.blocks[0], cfg.func), SliceNode::create(jump, cfg.blocks[0], cfg.func));
    // Finds the memory location among the inputs, which also include the address registers.
    // Without one it returns a default region.
    auto memoryInput = [](const Assignment::Ptr &a) {
        for (const AbsRegion &r : a->inputs())
            if (r.absloc().type() == Absloc::Heap || r.absloc().type() == Absloc::Stack)
                return r;
        return AbsRegion();
    };
    // Stands for the frame after the load has joined the slice: each of its inputs is active, with
    // the load as reader.
    Slicer::SliceFrame first;
    for (const AbsRegion &r : load->inputs())
        first.active[r].push_back(Slicer::Element(cfg.blocks[0], cfg.func, r, load));
    EXPECT_TRUE(pred.modifyCurrentFrame(first, g, nullptr));
    EXPECT_EQ(pred.memoryReadAssignment, load);
    EXPECT_TRUE(pred.jumpTableFormat);
    EXPECT_TRUE(pred.foundIndex);

    // mov -0x10(%rbp),%rdx read a slot, but its node is not in the graph.
    CodeCfg other(Code{{0x3000, {{0x48, 0x8b, 0x55, 0xf0}}}});
    const Assignment::Ptr reload = convert(other, 0x3000, 0)[0];
    Slicer::SliceFrame second;
    // The region is active but its reader belongs to another CodeCfg and has no node in g, so the
    // predicate has nothing to attach a substitution to.
    second.active[memoryInput(reload)].push_back(Slicer::Element(other.blocks[0], other.func, memoryInput(reload), reload));
    // Starts out true so that only the call can make the later check for false succeed.
    bool answer = true;
    const std::string debug = debugOf([&] { answer = pred.modifyCurrentFrame(second, g, nullptr); });
    EXPECT_FALSE(answer);
    EXPECT_FALSE(pred.jumpTableFormat);
    EXPECT_NE(debug.find("\tWARNING: a potential memory spill cannot be handled.\n"), std::string::npos) << debug;
}

TEST(JumpTableFormat, AReloadWithTwoMemoryReadOperandsIsNotFollowed) {
    // cmpsq reads (%rdi) and (%rsi): no one operand to look for among the stores.
    CodeCfg cfg(Code{{0x1000, {{0x48, 0xa7}}}});
    ThunkData thunks;
    ReachFact reach(thunks);
    SymbolicExpression se(&cfg.source, cfg.region);
    JumpTableFormatPred pred(cfg.func, cfg.blocks[0], reach, thunks, se);
    // Any result of the compare would carry the same instruction; the zero flag serves as the node
    // whose memory operands are counted.
    SliceNode::Ptr n = SliceNode::create(output(convert(cfg, 0x1000, 0), "x86::zf"), cfg.blocks[0], cfg.func);
    Slicer::SliceFrame frame;
    bool answer = true;
    // The step is called directly, without a slice, so the refusal can only come from this one
    // node.
    const std::string debug = debugOf([&] { answer = pred.adjustSliceFrame(frame, n, nullptr); });
    EXPECT_FALSE(answer);
    EXPECT_NE(debug.find("\tThe instruction has 2 memory read operands, Should have only one\n"), std::string::npos)
        << debug;
    EXPECT_TRUE(pred.spillSubstitutions.empty());
}

TEST(JumpTableFormat, AnUnexpandableInstructionEndsEveryLaterCall) {
    // imul %rcx,%rax before the jump: the evaluator has no semantics for it.
    CodeCfg cfg(Code{{0x1000, {{0x48, 0x0f, 0xaf, 0xc1}, {0xff, 0xe0}}}});
    FormatRun run(cfg, 0x1004, 0);
    EXPECT_TRUE(run.pred->unknownInstruction);
    EXPECT_FALSE(run.pred->jumpTableFormat);
    // Neither the empty frame nor the empty graph carries anything of the imul, so the refusal
    // rests on what the predicate kept from the slice before.
    Slicer::SliceFrame frame;
    EXPECT_FALSE(run.pred->modifyCurrentFrame(frame, Graph::createGraph(), nullptr));
}

TEST(JumpTableFormat, TheTableOfContentsOf64BitPowerPC) {
    // lis r2,0x12 / addi r2,r2,-8 at the entry; addis r2,r12,1 / addi r2,r2,16 eight bytes before.
    const B lisAddi = {0x3c, 0x40, 0x00, 0x12, 0x38, 0x42, 0xff, 0xf8};
    // r12 counts as the address of the pair itself, 0xff8. Adding 1 shifted left by 16 and then 16
    // gives 0x11008.
    const B addisAddi = {0x3c, 0x4c, 0x00, 0x01, 0x38, 0x42, 0x00, 0x10};
    // Two no-op instructions, so that the place not under test holds valid code that does not set
    // r2.
    const B nothing = {0x60, 0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00};
    const struct {
        const char *what;
        B atEntry, before;
        Address toc;
    } rows[] = {
        {"lis and addi at the entry", lisAddi, nothing, 0x120000 - 8},
        {"addis from r12 eight bytes before", nothing, addisAddi, 0x1000 - 8 + 0x10000 + 0x10},
        {"neither", nothing, nothing, 0},
    };
    for (const auto &row : rows) {
        // Block 0 is the entry at 0x1000 and block 1 the eight bytes right before it. Each holds
        // its two four-byte instructions as one run of bytes.
        CodeCfg cfg(Code{{0x1000, {row.atEntry}}, {0x1000 - 8, {row.before}}}, Arch_ppc64, 0, B(), true);
        ThunkData thunks;
        ReachFact reach(thunks);
        SymbolicExpression se(&cfg.source, cfg.region);
        JumpTableFormatPred pred(cfg.func, cfg.blocks[0], reach, thunks, se);
        // No slice is run: the address is already worked out when the predicate has been
        // constructed.
        EXPECT_EQ(pred.tocAddress, row.toc) << row.what;
    }
}

// The index slice.
struct IndexRun {
    // Unlike FormatRun this only sets the predicate up; each test calls the steps it wants. The
    // index is given without the x86_64:: prefix.
    explicit IndexRun(CodeCfg &c, unsigned block, const char *index)
        : cfg(c), se(&c.source, c.region),
          pred(c.func, c.blocks[block], AbsRegion(Absloc(reg(index))), se) {}
    // Knows only the three registers listed. Any other name yields a default register, so a test
    // with a new index register has to extend the list.
    static MachRegister reg(const std::string &n) {
        for (MachRegister r : {x86_64::rax, x86_64::rdi, x86_64::rcx})
            if (r.name() == "x86_64::" + n)
                return r;
        return MachRegister();
    }
    CodeCfg &cfg;
    SymbolicExpression se;
    JumpTableIndexPred pred;
};

TEST(JumpTableIndex, TheFirstStepKeepsOnlyTheIndex) {
    CodeCfg cfg(Code{{0x1000, {{0x90}}}});
    IndexRun run(cfg, 0, "rdi");
    Slicer::SliceFrame frame;
    const Assignment::Ptr none;
    // Null block, function and assignment are enough here, because the entries are told apart by
    // their region.
    for (MachRegister r : {x86_64::rax, x86_64::rdi, x86_64::rsi})
        frame.active[AbsRegion(Absloc(r))].push_back(Slicer::Element(nullptr, nullptr, AbsRegion(Absloc(r)), none));
    Graph::Ptr g = Graph::createGraph();
    g->addNode(SliceNode::create(none, nullptr, nullptr));
    g->addNode(SliceNode::create(none, nullptr, nullptr));
    // With two nodes in the graph the slice is past its first step, so all three regions must
    // survive.
    EXPECT_TRUE(run.pred.modifyCurrentFrame(frame, g, nullptr));
    EXPECT_EQ(frame.active.size(), 3u);
    // Leaves one node, the state in which the predicate drops everything but the index.
    g->deleteNode(g->allNodes()[1]);
    EXPECT_TRUE(run.pred.modifyCurrentFrame(frame, g, nullptr));
    ASSERT_EQ(frame.active.size(), 1u);
    EXPECT_EQ(frame.active.begin()->first.format(), "x86_64::rdi");
}

TEST(JumpTableIndex, AtMost51AssignmentsAndOnlyTheZeroFlagAmongTheFlags) {
    CodeCfg cfg(Code{{0x1000, {{0x48, 0x89, 0xf0}, {0x48, 0x83, 0xff, 0x06}}}});
    IndexRun run(cfg, 0, "rdi");
    std::set<Varnel::Edge *> none;
    std::vector<Assignment::Ptr> cmp = convert(cfg, 0x1003, 0);
    // A true answer does not mean the assignment was recorded: the sign flag is passed over and
    // the slice goes on.
    EXPECT_TRUE(run.pred.addNodeCallback(output(cmp, "x86::sf"), none));
    EXPECT_TRUE(run.pred.seenAssignments.empty());
    EXPECT_TRUE(run.pred.addNodeCallback(output(cmp, "x86::zf"), none));
    EXPECT_EQ(run.pred.seenAssignments.size(), 1u);
    // A recorded one again changes nothing.
    EXPECT_TRUE(run.pred.addNodeCallback(output(cmp, "x86::zf"), none));
    // Fifty separate objects for the same mov, which with the zero flag make 51. The next one is
    // refused and not stored.
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(run.pred.addNodeCallback(convert(cfg, 0x1000, 0)[0], none)) << i;
    EXPECT_EQ(run.pred.seenAssignments.size(), 51u);
    EXPECT_FALSE(run.pred.addNodeCallback(convert(cfg, 0x1000, 0)[0], none));
    EXPECT_EQ(run.pred.seenAssignments.size(), 51u);
}

TEST(JumpTableIndex, AnAArch64InstructionWithoutSemanticsAbandonsTheSlice) {
    CodeCfg cfg(Code{{0x1000, {{0x1f, 0x20, 0x03, 0xd5}}}}, Arch_aarch64);
    IndexRun run(cfg, 0, "rdi");
    Brennac::InstructionDecoder d(cfg.region->instructionBytes(0x1000), 4, Arch_aarch64);
    Assignment::Ptr a(new Assignment(Assignment::InstructionPtr(new Brennac::Instruction(d.decode())), 0x1000,
                                     cfg.func, cfg.blocks[0], {}, AbsRegion(Absloc(aarch64::x0))));
    std::set<Varnel::Edge *> none;
    // The assignment that causes the trouble is still answered with true; the abandoned flag makes
    // the following call return false.
    EXPECT_TRUE(run.pred.addNodeCallback(a, none));
    EXPECT_TRUE(run.pred.abandoned);
    // Reuses the decoded instruction at another address and with another output, so that it is a
    // new assignment and not a repeat.
    Assignment::Ptr next(new Assignment(a->insn(), 0x1004, cfg.func, cfg.blocks[0], {}, AbsRegion(Absloc(aarch64::x1))));
    EXPECT_FALSE(run.pred.addNodeCallback(next, none));
}

// Edges of the analysis graph over B0: mov %rsi,%rdi; cmp $6,%rdi; ja B2. B1: mov %rdi,%rax.
// B2: mov %rdi,%rcx. B3: add $1,%rdx (a loop on itself); jmp *%rax.
struct Branches : CodeCfg {
    Branches()
        : CodeCfg(Code{{0x1000, {{0x48, 0x89, 0xf7}, {0x48, 0x83, 0xff, 0x06}, {0x77, 0x38}}},
                   {0x1020, {{0x48, 0x89, 0xf8}}},
                   {0x1040, {{0x48, 0x89, 0xf9}}},
                   {0x1060, {{0x48, 0x83, 0xc2, 0x01}, {0xff, 0xe0}}}}) {
        // All five edges, as if the slice had visited the whole graph. A test passes this set, or
        // an empty one, to BuildAnalysisGraph.
        visited = {edge(0, 1, Varnel::COND_NOT_TAKEN), edge(0, 2, Varnel::COND_TAKEN), edge(1, 3, Varnel::DIRECT),
                   edge(2, 3, Varnel::FALLTHROUGH), edge(3, 3, Varnel::COND_TAKEN)};
    }
    std::set<Varnel::Edge *> visited;
};

// Prints each edge with its numeric type between the two labels. In the expected strings 5 joins
// neighbours inside a block, 1 is the taken and 2 the not-taken side of a branch.
std::set<std::string> edgesOf(const Graph::Ptr &g) {
    std::set<std::string> out;
    for (const Node::Ptr &n : g->allNodes())
        for (const Node::EdgePtr &e : n->outs())
            out.insert(name(static_cast<SliceNode &>(*e->source()).assign()) + " -" +
                       std::to_string(static_cast<TypedSliceEdge &>(*e).type()) + "-> " +
                       name(static_cast<SliceNode &>(*e->target()).assign()));
    return out;
}

TEST(JumpTableIndex, AnalysisGraphEdgesCarryTheWayTheyTake) {
    const struct {
        const char *what;
        std::vector<std::pair<Address, const char *>> recorded;
        // In the second row nothing is recorded in B1 or B2, so the search passes through them.
        // The edge keeps the type of the branch it left by, not that of the direct or fall-through
        // edge which finally enters B3.
        std::set<std::string> edges;
    } rows[] = {
        {"fall-through inside a block, then both conditional sides",
         {{0x1000, "x86_64::rdi"}, {0x1003, "x86::zf"}, {0x1020, "x86_64::rax"}, {0x1040, "x86_64::rcx"}},
         {"1000:x86_64::rdi -5-> 1003:x86::zf", "1003:x86::zf -2-> 1020:x86_64::rax",
          "1003:x86::zf -1-> 1040:x86_64::rcx"}},
        {"both sides lead to one block: two edges to its first node",
         {{0x1003, "x86::zf"}, {0x1060, "x86_64::rdx"}},
         {"1003:x86::zf -1-> 1060:x86_64::rdx", "1003:x86::zf -2-> 1060:x86_64::rdx",
          "1060:x86_64::rdx -1-> 1060:x86_64::rdx"}},
        {"the zero flag stands for its instruction",
         {{0x1003, "x86::zf"}, {0x1003, "x86::cf"}, {0x1020, "x86_64::rax"}},
         {"1003:x86::zf -2-> 1020:x86_64::rax"}},
    };
    for (const auto &row : rows) {
        Branches cfg;
        IndexRun run(cfg, 3, "rax");
        for (const auto &r : row.recorded) {
            // The block is derived from the address, since the blocks start 0x20 apart.
            unsigned b = r.first < 0x1020 ? 0 : r.first < 0x1040 ? 1 : r.first < 0x1060 ? 2 : 3;
            // Inserted directly, past addNodeCallback, so that flags other than zero can be
            // recorded too, as the third row needs.
            run.pred.seenAssignments.insert(output(convert(cfg, r.first, b), r.second));
        }
        EXPECT_EQ(edgesOf(run.pred.BuildAnalysisGraph(cfg.visited)), row.edges) << row.what;
        // Edges the slice did not visit are not followed.
        std::set<Varnel::Edge *> none;
        Graph::Ptr g = run.pred.BuildAnalysisGraph(none);
        // Without visited edges only links inside a block may remain; a row that has none passes
        // with no check made.
        for (const std::string &e : edgesOf(g))
            EXPECT_NE(e.find(" -5-> "), std::string::npos) << row.what << ": " << e;
    }
}

TEST(JumpTableIndex, PushAndXchgRepresentatives) {
    // push %rbp; xchg %rax,%rbx; mov -8(%rsp),%rcx.
    CodeCfg cfg(Code{{0x1000, {{0x55}, {0x48, 0x87, 0xc3}, {0x48, 0x8b, 0x4c, 0x24, 0xf8}}}});
    for (bool loaded : {false, true}) {
        IndexRun run(cfg, 0, "rcx");
        // All results of the push are recorded, its stack slot as well as the stack pointer, to
        // see which of them get a node.
        for (const Assignment::Ptr &a : convert(cfg, 0x1000, 0))
            run.pred.seenAssignments.insert(a);
        for (const Assignment::Ptr &a : convert(cfg, 0x1001, 0))
            run.pred.seenAssignments.insert(a);
        if (loaded)
            run.pred.memoryReads.push_back(run.se.ExpandAssignment(convert(cfg, 0x1004, 0)[0], false).first);
        std::set<Varnel::Edge *> none;
        Graph::Ptr g = run.pred.BuildAnalysisGraph(none);
        std::set<std::string> nodes;
        for (const Node::Ptr &n : g->allNodes())
            nodes.insert(std::to_string(static_cast<SliceNode &>(*n).addr()) + ":" +
                         (static_cast<SliceNode &>(*n).assign()->out().absloc().type() == Absloc::Stack ? "stack" : "reg"));
        // One node for the xchg; push's stack pointer never; its store when a load reads it.
        std::set<std::string> want{std::to_string(0x1001) + ":reg"};
        if (loaded)
            want.insert(std::to_string(0x1000) + ":stack");
        EXPECT_EQ(nodes, want) << loaded;
    }
}

TEST(JumpTableIndex, BoundsOfOneToAMillionValuesAreAccepted) {
    const struct {
        std::vector<unsigned char> cmp;
        bool accepted;
        const char *bound;
    } rows[] = {
        {{0x48, 0x81, 0xff, 0x40, 0x42, 0x0f, 0x00}, true, "[0,1000000]"},   // cmp $1000000
        {{0x48, 0x81, 0xff, 0x41, 0x42, 0x0f, 0x00}, false, "[0,1000001]"},  // cmp $1000001
        {{0xbf, 0x05, 0x00, 0x00, 0x00}, true, "0[5,5]"},                   // mov $5,%edi: a constant
        {{0x48, 0x83, 0xff, 0x00}, true, "1[0,0]"},                         // cmp $0: one value, no steps
        // mov $5,%edi then cmp $3,%rdi: the not-taken side leaves no value (bottom).
        {{0xbf, 0x05, 0x00, 0x00, 0x00, 0x48, 0x83, 0xff, 0x03}, false, "-1[0,0]"},
    };
    for (const auto &row : rows) {
        // The mov and the compare are separate instructions when both are given.
        std::vector<B> first;
        // Nine bytes mark the row with two instructions, a five-byte mov and a four-byte compare.
        // A row with a single nine-byte instruction would be split wrongly.
        if (row.cmp.size() == 9)
            first = {B(row.cmp.begin(), row.cmp.begin() + 5), B(row.cmp.begin() + 5, row.cmp.end())};
        else
            first = {row.cmp};
        // Each first block ends in a ja, so on the not-taken way the index is at most the compared
        // value.
        first.push_back({0x77, 0x10});
        CodeCfg cfg(Code{{0x1000, first}, {0x1020, {{0x48, 0x89, 0xf8}, {0xff, 0xe0}}}});
        // Only the not-taken side is given as visited. In the last row it asks for at most 3 while
        // rdi is 5, so no value is left.
        std::set<Varnel::Edge *> visited{cfg.edge(0, 1, Varnel::COND_NOT_TAKEN)};
        IndexRun run(cfg, 1, "rdi");
        // The opcode 0xbf tells the mov to edi from a compare: the first defines the index, the
        // second bounds it through the zero flag.
        run.pred.seenAssignments.insert(output(convert(cfg, 0x1000, 0), row.cmp[0] == 0xbf ? "x86_64::rdi" : "x86::zf"));
        if (row.cmp.size() == 9)
            run.pred.seenAssignments.insert(output(convert(cfg, 0x1005, 0), "x86::zf"));
        // The ja follows directly after the row's bytes, at 0x1007 for the seven-byte compares and
        // at 0x1009 for the pair.
        run.pred.seenAssignments.insert(convert(cfg, 0x1000 + row.cmp.size(), 0)[0]);
        run.pred.seenAssignments.insert(convert(cfg, 0x1020, 1)[0]);
        Graph::Ptr g = run.pred.BuildAnalysisGraph(visited);
        BoundFactsCalculator bfc(cfg.func, g, false, false, &run.se);
        // The facts must be calculated on the finished graph before IsIndexBounded looks them up.
        bfc.CalculateBoundedFacts();
        StridedInterval r;
        EXPECT_EQ(run.pred.IsIndexBounded(g, &bfc, r), row.accepted) << row.bound;
        EXPECT_EQ(run.pred.boundFound, row.accepted);
        // The interval is filled in for refused rows too. This is a substring check, so the stride
        // before the bracket counts only where the row spells it out: 0 for a constant, -1 for no
        // value.
        EXPECT_NE(r.format().find(row.bound), std::string::npos) << r.format();
    }
}

} // namespace
