// The two backward slices of the jump-table analysis on switch statements compiled by gcc
// (-O2 with and without position-independent code, -O0, -O2 for i686) and by clang (-O2 with
// and without position-independent code, -O0):
// the format slice finds the target expression, the table read and the index; the index slice
// bounds the index through the compare and conditional jump before the table read. The
// compiler's own assembly listing names the table, the index register and the compare.
#include "BoundFactCalculator.h"
#include "JumpTableFormatPred.h"
#include "JumpTableIndexPred.h"
#include "Parser.h"
#include "AssignmentConverter.h"
#include "InstructionDecoder.h"
#include "support/ObjdumpListing.h"
#include "support/ParsedElf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

using namespace Travex;

namespace {

std::string fixturePath(const std::string &build) {
    return std::string(TRAVEX_VARNEL_FIXTURES) + "/switch-fixture-" + build;
}

struct Compiled : Testing::ParsedElf {
    explicit Compiled(const std::string &build) : ParsedElf(fixturePath(build)) {
        if (!source)
            return;
        const std::string path = fixturePath(build);
        // Every defined symbol, the kept .L labels of the tables among them.
        std::string text;
        Testing::readCommand("nm --defined-only '" + path + "' 2>/dev/null", text);
        std::istringstream lines(text);
        std::string a, type, name;
        while (lines >> a >> type >> name)
            symbols[name] = std::strtoull(a.c_str(), nullptr, 16);
        std::ifstream in(path + ".s");
        std::stringstream s;
        s << in.rdbuf();
        listing = s.str();
    }
    Varnel::Function *function(const std::string &name) const {
        for (const Varnel::CodeSource::Hint &h : source->hints())
            if (h.name == name)
                return obj->findFuncByEntry(h.region, h.addr);
        return nullptr;
    }
    std::uint64_t symbol(const std::string &name) const {
        auto found = symbols.find(name);
        return found == symbols.end() ? 0 : found->second;
    }
    std::map<std::string, std::uint64_t> symbols;
    std::string listing;
};

const Compiled &compiled(const std::string &build) {
    static std::map<std::string, std::unique_ptr<const Compiled>> builds;
    std::unique_ptr<const Compiled> &c = builds[build];
    if (!c)
        c.reset(new Compiled(build));
    return *c;
}

// What the compiler's listing says of a function's dispatch: the table label and the compare's
// constant.
struct Dispatch {
    std::string table;
    std::int64_t limit = -1;
};

Dispatch fromListing(const std::string &listing, const std::string &fn) {
    Dispatch d;
    // clang follows the label with a comment.
    std::string::size_type at = listing.find("\n" + fn + ":");
    if (at == std::string::npos)
        return d;
    const std::string body = listing.substr(at, 600);
    std::smatch m;
    // gcc compares the index; clang at -O0 subtracts the limit from a copy of it.
    if (std::regex_search(body, m, std::regex("(cmp|sub)[lq]\\t\\$([0-9]+), ")))
        d.limit = std::stoll(m[2]);
    if (std::regex_search(body, m, std::regex("(leaq\\t|jmpq?\\t\\*)(\\.L[0-9A-Z_]+)\\(")))
        d.table = m[2];
    return d;
}

// The block that ends in the indirect jump.
Varnel::Block *jumpBlock(Varnel::Function *f) {
    for (Varnel::Block *b : f->blocks()) {
        std::map<Address, Brennac::Instruction> insns;
        b->getInsns(insns);
        auto last = insns.find(b->last());
        if (last == insns.end() || last->second.getOperation().getID() != e_jmp)
            continue;
        const Brennac::Expression::Ptr target = last->second.getOperand(0).getValue();
        if (last->second.readsMemory() || boost::dynamic_pointer_cast<Brennac::RegisterAST>(target))
            return b;
    }
    return nullptr;
}

struct Analysis {
    Analysis(const Compiled &c, Varnel::Function *f)
        : func(f), block(jumpBlock(f)), reach(thunks), se(c.source.get(), block ? block->region() : nullptr) {}
    bool format() {
        std::map<Address, Brennac::Instruction> insns;
        block->getInsns(insns);
        std::vector<Assignment::Ptr> as;
        AssignmentConverter(false, false).convert(insns[block->last()], block->last(), func, block, as);
        if (as.empty())
            return false;
        fmt.reset(new JumpTableFormatPred(func, block, reach, thunks, se));
        Slicer s(as[0], block, func);
        s.backwardSlice(*fmt);
        return fmt->jumpTableFormat && fmt->foundIndex && fmt->foundTableBase && fmt->memoryReadAssignment;
    }
    bool index(StridedInterval &bound) {
        JumpTableIndexPred pred(func, block, fmt->indexRegion, se);
        pred.setSearchForControlFlowDep(true);
        Slicer s(fmt->indexAssignment, fmt->indexAssignment->block(), func);
        s.backwardSlice(pred);
        if (pred.boundFound) {
            bound = pred.bound;
            return true;
        }
        // As the analyzer does after a slice that found none.
        Graph::Ptr g = pred.BuildAnalysisGraph(s.visitedEdges());
        BoundFactsCalculator bfc(func, g, func->entry() == block, true, &se);
        bfc.CalculateBoundedFacts();
        return pred.IsIndexBounded(g, &bfc, bound);
    }
    Varnel::Function *func;
    Varnel::Block *block;
    ThunkData thunks;
    ReachFact reach;
    SymbolicExpression se;
    std::unique_ptr<JumpTableFormatPred> fmt;
};

struct Case {
    const char *build;
    const char *function;
    // The target expression with B for the table base, and the index register.
    const char *format;
    const char *index;
};

std::ostream &operator<<(std::ostream &o, const Case &c) { return o << c.build << "/" << c.function; }

std::string replaceAll(std::string s, const std::string &from, const std::string &to) {
    for (std::string::size_type at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

class CompiledSwitch : public ::testing::TestWithParam<Case> {};

TEST_P(CompiledSwitch, FormatAndBoundOfTheTable) {
    const Case &c = GetParam();
    const Compiled &built = compiled(c.build);
    ASSERT_TRUE(built.source);
    const Dispatch want = fromListing(built.listing, c.function);
    ASSERT_FALSE(want.table.empty()) << "no table in the listing";
    ASSERT_GE(want.limit, 0);
    const std::uint64_t table = built.symbol(want.table);
    ASSERT_NE(table, 0u) << want.table << " is not among the kept labels";

    Varnel::Function *f = built.function(c.function);
    ASSERT_TRUE(f);
    Analysis an(built, f);
    ASSERT_TRUE(an.block);
    ASSERT_TRUE(an.format()) << an.fmt->format();
    EXPECT_EQ(an.fmt->format(), replaceAll(c.format, "B", std::to_string(table)));
    EXPECT_EQ(an.fmt->indexRegion.format(), c.index);
    EXPECT_TRUE(an.fmt->constantTargets.empty());

    StridedInterval bound;
    ASSERT_TRUE(an.index(bound));
    EXPECT_EQ(bound, StridedInterval(1, 0, want.limit));
}

// Watches a slice: every assignment reported, every frame's readers.
struct Watcher : Slicer::Predicates {
    bool addNodeCallback(Assignment::Ptr a, std::set<Varnel::Edge *> &) override {
        added.push_back(a);
        return true;
    }
    bool modifyCurrentFrame(Slicer::SliceFrame &frame, Graph::Ptr, Slicer *) override {
        for (const auto &e : frame.active)
            for (const Slicer::Element &el : e.second) {
                const std::vector<AbsRegion> &in = el.ptr->inputs();
                if (std::find(in.begin(), in.end(), e.first) == in.end())
                    strayReaders.push_back(e.first.format() + " in " + el.ptr->format());
            }
        return true;
    }
    bool ignoreEdge(Varnel::Edge *) override { return ignoreAll; }
    std::vector<Assignment::Ptr> added;
    std::vector<std::string> strayReaders;
    bool ignoreAll = false;
};

class CompiledSlice : public ::testing::TestWithParam<Case> {};

// The slicer's contracts on compiled functions: the start assignment is reported first, edges
// run from a definition to an assignment that reads what it defines, an element's assignment
// reads its region, the compare's zero flag joins only with control dependences, ignored edges
// are not crossed, and the visited edges are the function's own.
TEST_P(CompiledSlice, ContractsOfTheBackwardSlice) {
    const Case &c = GetParam();
    const Compiled &built = compiled(c.build);
    ASSERT_TRUE(built.source);
    Varnel::Function *f = built.function(c.function);
    ASSERT_TRUE(f);
    Varnel::Block *block = jumpBlock(f);
    ASSERT_TRUE(block);
    std::map<Address, Brennac::Instruction> insns;
    block->getInsns(insns);
    std::vector<Assignment::Ptr> as;
    AssignmentConverter(false, false).convert(insns[block->last()], block->last(), f, block, as);
    ASSERT_FALSE(as.empty());
    std::set<Varnel::Edge *> own;
    for (Varnel::Block *b : f->blocks())
        for (Varnel::Edge *e : b->targets())
            own.insert(e);
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode == 0 ? "data dependences" : mode == 1 ? "control dependences" : "every edge ignored");
        Watcher w;
        w.setSearchForControlFlowDep(mode != 0);
        w.ignoreAll = mode == 2;
        Slicer slicer(as[0], block, f);
        Graph::Ptr g = slicer.backwardSlice(w);
        ASSERT_FALSE(w.added.empty());
        EXPECT_EQ(w.added.front(), as[0]);
        EXPECT_EQ(g->size(), w.added.size());
        EXPECT_TRUE(w.strayReaders.empty()) << w.strayReaders.front();
        bool zeroFlag = false, outside = false;
        for (const Node::Ptr &n : g->allNodes()) {
            const SliceNode &sn = static_cast<const SliceNode &>(*n);
            zeroFlag = zeroFlag || sn.assign()->out().absloc().reg() == x86::zf;
            outside = outside || sn.block() != block;
            for (const Node::EdgePtr &e : n->outs()) {
                const Assignment::Ptr &use = static_cast<const SliceNode &>(*e->target()).assign();
                bool reads = false;
                for (const AbsRegion &r : use->inputs())
                    reads = reads || r.absloc() == sn.assign()->out().absloc();
                EXPECT_TRUE(reads) << sn.assign()->format() << " -> " << use->format();
            }
        }
        EXPECT_EQ(zeroFlag, mode == 1);
        if (mode == 2) {
            EXPECT_FALSE(outside);
            EXPECT_TRUE(slicer.visitedEdges().empty());
        }
        for (Varnel::Edge *e : slicer.visitedEdges())
            EXPECT_TRUE(own.count(e)) << "an edge of another function";
    }
}

INSTANTIATE_TEST_SUITE_P(Compilers, CompiledSlice,
                         ::testing::Values(Case{"O2-pie", "dense_ulong", "", ""}, Case{"O0-pie", "dense_ulong", "", ""},
                                           Case{"O2-nopie", "wide_ulong", "", ""},
                                           Case{"clang-O2-pie", "mixed_ulong", "", ""},
                                           Case{"clang-O0-pie", "dense_ulong", "", ""}));

// gcc -O2 PIE reads a 4-byte offset from the table and adds the base; without PIE it jumps
// through an 8-byte entry (4-byte in i686 code).
const char *const offsetTable = "<add>(<deref>(<add>(<B:64>,<uMult>(<V(x86_64::rdi)>,<4:64>,),),),<B:64>,)";
INSTANTIATE_TEST_SUITE_P(Gcc, CompiledSwitch,
                         ::testing::Values(Case{"O2-pie", "dense_ulong", offsetTable, "x86_64::rdi"},
                                           Case{"O2-pie", "wide_ulong", offsetTable, "x86_64::rdi"},
                                           Case{"O2-nopie", "dense_ulong",
                                                "<deref>(<add>(<B:64>,<uMult>(<V(x86_64::rdi)>,<8:64>,),),)",
                                                "x86_64::rdi"},
                                           Case{"O2-nopie", "wide_ulong",
                                                "<deref>(<add>(<B:64>,<uMult>(<V(x86_64::rdi)>,<8:64>,),),)",
                                                "x86_64::rdi"},
                                           // At -O0 the index is reloaded from its stack slot into rax and the compare reads the slot:
                                           // the reload takes the slot's bound.
                                           Case{"O0-pie", "dense_ulong",
                                                "<add>(<deref>(<add>(<uMult>(<V(x86_64::rax)>,<4:64>,),<B:64>,),),<B:64>,)",
                                                "x86_64::rax"},
                                           Case{"O2-i686", "dense_ulong",
                                                "<deref>(<add>(<B:64>,<uMult>(<V(x86::eax)>,<4:64>,),),)",
                                                "x86::eax"}));
// clang at -O2 turns the value switches into tables of results and dispatches only the mixed
// one; at -O0 it subtracts the limit from a spilled copy of the index and reloads the copy for
// the table read, so the bound comes through the subtraction and the spill slot.
const char *const clangO0 = "<add>(<deref>(<add>(<B:64>,<uMult>(<V(x86_64::rax)>,<4:64>,),),),<B:64>,)";
INSTANTIATE_TEST_SUITE_P(Clang, CompiledSwitch,
                         ::testing::Values(Case{"clang-O2-pie", "mixed_ulong", offsetTable, "x86_64::rdi"},
                                           Case{"clang-O2-nopie", "mixed_ulong",
                                                "<deref>(<add>(<B:64>,<uMult>(<V(x86_64::rdi)>,<8:64>,),),)",
                                                "x86_64::rdi"},
                                           Case{"clang-O0-pie", "dense_ulong", clangO0, "x86_64::rax"},
                                           Case{"clang-O0-pie", "wide_ulong", clangO0, "x86_64::rax"}));

} // namespace
