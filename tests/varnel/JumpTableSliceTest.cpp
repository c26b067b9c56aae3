// The two backward slices of the jump-table analysis on switch statements compiled by gcc -O2:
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

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace Travex;

namespace {

struct Compiled {
    Compiled() {
        const std::string path = std::string(TRAVEX_VARNEL_FIXTURES) + "/switch-fixture";
        std::string error;
        source = Varnel::CodeSource::fromElf(path, error);
        if (!source)
            return;
        obj.reset(new Varnel::CodeObject(source.get()));
        parser.reset(new Varnel::Parser(*obj));
        parser->parse();
        parser->finalize();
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
    std::unique_ptr<Varnel::CodeSource> source;
    std::unique_ptr<Varnel::CodeObject> obj;
    std::unique_ptr<Varnel::Parser> parser;
    std::map<std::string, std::uint64_t> symbols;
    std::string listing;
};

const Compiled &compiled() {
    static const Compiled *c = new Compiled();
    return *c;
}

// What the compiler's listing says of a function's dispatch: the table label, the compare's
// constant and the index register.
struct Dispatch {
    std::string table;
    std::string index;
    std::int64_t limit = -1;
};

Dispatch fromListing(const std::string &listing, const std::string &fn) {
    Dispatch d;
    std::string::size_type at = listing.find("\n" + fn + ":\n");
    if (at == std::string::npos)
        return d;
    const std::string body = listing.substr(at, 400);
    std::smatch m;
    if (std::regex_search(body, m, std::regex("cmpq\\t\\$([0-9]+), %(r[a-z0-9]+)")))
        d.limit = std::stoll(m[1]), d.index = m[2];
    if (std::regex_search(body, m, std::regex("leaq\\t(\\.L[0-9]+)\\(%rip\\)")))
        d.table = m[1];
    return d;
}

Varnel::Block *jumpBlock(Varnel::Function *f) {
    for (Varnel::Block *b : f->blocks()) {
        std::map<Address, Brennac::Instruction> insns;
        b->getInsns(insns);
        auto last = insns.find(b->last());
        if (last != insns.end() && last->second.getOperation().getID() == e_jmp &&
            !last->second.getOperand(0).getValue()->format(Arch_x86_64).empty() &&
            last->second.format()[4] == '%')
            return b;
    }
    return nullptr;
}

struct Analysis {
    explicit Analysis(Varnel::Function *f) : func(f), block(jumpBlock(f)), reach(thunks),
                                             se(compiled().source.get(), block ? block->region() : nullptr) {}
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

class CompiledSwitch : public ::testing::TestWithParam<const char *> {};

TEST_P(CompiledSwitch, FormatAndBoundOfTheTable) {
    ASSERT_TRUE(compiled().source);
    const Dispatch want = fromListing(compiled().listing, GetParam());
    ASSERT_FALSE(want.table.empty()) << "no table in the listing";
    ASSERT_GE(want.limit, 0);
    const std::uint64_t table = compiled().symbol(want.table);
    ASSERT_NE(table, 0u) << want.table << " is not among the kept labels";

    Varnel::Function *f = compiled().function(GetParam());
    ASSERT_TRUE(f);
    Analysis an(f);
    ASSERT_TRUE(an.block);
    ASSERT_TRUE(an.format()) << an.fmt->format();
    // The target is the entry read from base + index * 4, plus the base.
    const std::string base = "<" + std::to_string(table) + ":64>";
    EXPECT_EQ(an.fmt->format(), "<add>(<deref>(<add>(" + base + ",<uMult>(<V(x86_64::" + want.index +
                                    ")>,<4:64>,),),)," + base + ",)");
    EXPECT_EQ(an.fmt->indexRegion.format(), "x86_64::" + want.index);
    ASSERT_TRUE(an.fmt->memoryReadAssignment->insn());
    EXPECT_EQ(an.fmt->memoryReadAssignment->insn()->getOperation().getID(), e_movsxd);
    EXPECT_TRUE(an.fmt->constantTargets.empty());

    StridedInterval bound;
    ASSERT_TRUE(an.index(bound));
    EXPECT_EQ(bound, StridedInterval(1, 0, want.limit));
}

INSTANTIATE_TEST_SUITE_P(Gcc, CompiledSwitch, ::testing::Values("dense_ulong", "wide_ulong"));

} // namespace
