// The jump-table analysis end to end on the switch corpus: each build is parsed (the parser hands
// every indirect jump to the analysis) and the indirect edges of each switch function's jumps
// are held against the two references of the corpus.
//
// Outcome of one jump: E exact (the targets are the table's, as both the listing and the CPU
// say), S a superset that the scan of 256 entries gave when no bound was found (it holds every
// target the CPU took), F no targets. Anything else (a target the CPU never took without the
// fallback, a missing target) is a fault.
#include "IndirectAnalyzer.h"
#include "Parser.h"
#include "support/ObjdumpListing.h"
#include "support/CorpusBuildTest.h"
#include "support/ParsedElf.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

using namespace Travex;
using namespace Travex::Testing;

namespace {

struct Parsed : ParsedElf {
    using ParsedElf::ParsedElf;
    /** The targets of the indirect edges out of the block that ends in the jump at a. */
    bool targets(CorpusAddress a, TargetSet &out) const {
        for (Varnel::CodeRegion *r : source->regions()) {
            Varnel::Block *b = obj->findBlockHolding(r, a);
            if (!b)
                continue;
            if (b->last() != a)
                return false;
            for (Varnel::Edge *e : b->targets())
                if (e->type() == Varnel::INDIRECT)
                    out.insert(e->trg()->start());
            return true;
        }
        return false;
    }
};

// What each (build, function) is expected to give, a letter per indirect jump in address order
// ("F*": F for every jump); "" for a function without indirect jumps. The first row that matches
// holds; builds and functions no row names give E for every jump.
struct Expected {
    const char *build;     // a build name, "*" for all, or "*suffix"
    const char *function;  // a function name, or "*"
    const char *outcome;
};
const Expected expectations[] = {
    // gcc and clang turn these few cases into compares, never a table.
    {"*", "sparse", ""},
    // i686 position-independent tables are read relative to the offset-table base, which the
    // thunk map holds but the table read does not consult: no targets, at every level.
    {"*-m32pic", "*", "F*"},
};

bool matches(const char *pattern, const std::string &name) {
    std::string p(pattern);
    if (p == "*")
        return true;
    if (!p.empty() && p[0] == '*')
        return name.size() >= p.size() - 1 && name.compare(name.size() - (p.size() - 1), p.size() - 1, p, 1) == 0;
    return p == name;
}

std::string expectedOutcome(const std::string &build, const std::string &function, std::size_t jumps) {
    for (const Expected &e : expectations)
        if (matches(e.build, build) && matches(e.function, function)) {
            std::string o = e.outcome;
            return o.size() == 2 && o[1] == '*' ? std::string(jumps, o[0]) : o;
        }
    return std::string(jumps, 'E');
}

class SwitchAnalysis : public CorpusBuildTest {};

TEST_P(SwitchAnalysis, IndirectEdgesAgainstBothReferences) {
    const CorpusBuild &b = GetParam();
    std::string error;
    CorpusProgram &c = corpus;
    const std::string &program = c.path;
    const ProgramSymbols &syms = c.syms;
    std::map<std::string, std::vector<TargetSet>> &listed = c.listed;
    Parsed parsed(program);
    ASSERT_TRUE(parsed.source);

    for (const CorpusFunction &f : corpusFunctions()) {
        std::vector<CorpusAddress> jumps = functionJumps(program, syms, f.name);
        std::map<CorpusAddress, TargetSet> cpu;
        ASSERT_TRUE(cpuTargets(program, f, jumps, cpu, error)) << f.name << ": " << error;
        std::string outcome;
        for (CorpusAddress j : jumps) {
            TargetSet found;
            EXPECT_TRUE(parsed.targets(j, found)) << b.name << " " << f.name << ": no block ends in the jump at "
                                                  << std::hex << j;
            const TargetSet &taken = cpu[j];
            const std::vector<TargetSet> &tables = listed[f.name];
            const bool listedTable = std::find(tables.begin(), tables.end(), found) != tables.end();
            if (found.empty())
                outcome += 'F';
            else if (found == taken && listedTable)
                outcome += 'E';
            else if (std::includes(found.begin(), found.end(), taken.begin(), taken.end()) && found.size() > taken.size())
                outcome += 'S';
            else
                outcome += '?';
            EXPECT_NE(outcome.back(), '?') << b.name << " " << f.name << std::hex << " jump " << j << ": found "
                                           << formatTargets(found) << " cpu " << formatTargets(taken);
        }
        EXPECT_EQ(outcome, expectedOutcome(b.name, f.name, jumps.size())) << b.name << " " << f.name;
    }
}

// gcc -O2 -m32 -fPIC: call __x86.get_pc_thunk.ax; add $_GLOBAL_OFFSET_TABLE_,%eax; ...;
// mov .L4@GOTOFF(%eax,%edx,4),%ecx; add %eax,%ecx; jmp *%ecx. The thunk map records eax with the
// offset table's address; the analysis answers false and leaves the vector alone.
TEST(SwitchAnalysisThunks, PositionIndependentI686KeepsTheThunkAndAnswersFalse) {
    CorpusBuild b;
    for (const CorpusBuild &c : corpusBuilds())
        if (c.name == "gcc-O2-m32pic")
            b = c;
    ASSERT_TRUE(corpusBuilt(TRAVEX_SWITCH_CORPUS, b));
    const std::string program = corpusProgram(TRAVEX_SWITCH_CORPUS, b);
    std::string nm;
    ASSERT_TRUE(readCommand("nm '" + program + "' | grep ' _GLOBAL_OFFSET_TABLE_$'", nm));
    const CorpusAddress got = std::strtoull(nm.c_str(), nullptr, 16);
    ProgramSymbols syms;
    std::string error;
    ASSERT_TRUE(readProgramSymbols(program, "switch-corpus.c", syms, error)) << error;
    std::vector<CorpusAddress> jumps = functionJumps(program, syms, "dense_u");
    ASSERT_EQ(jumps.size(), 1u);

    Parsed parsed(program);
    ASSERT_TRUE(parsed.source);
    Varnel::Block *jump = parsed.obj->findBlockHolding(parsed.source->findRegion(jumps[0]), jumps[0]);
    ASSERT_TRUE(jump);
    Varnel::Function *f = parsed.obj->findFuncByEntry(jump->region(), syms.functions["dense_u"].first);
    ASSERT_TRUE(f);
    IndirectControlFlowAnalyzer a(f, jump);
    IndirectControlFlowAnalyzer::EdgeList edges{{0x1234, Varnel::DIRECT}};
    EXPECT_FALSE(a.NewJumpTableAnalysis(edges));
    EXPECT_EQ(edges, (IndirectControlFlowAnalyzer::EdgeList{{0x1234, Varnel::DIRECT}}));
    ASSERT_EQ(a.thunks.size(), 1u);
    EXPECT_EQ(a.thunks.begin()->first, f->addr());
    EXPECT_EQ(a.thunks.begin()->second.reg, x86::eax);
    EXPECT_EQ(a.thunks.begin()->second.value, got);
}

INSTANTIATE_TEST_SUITE_P(Builds, SwitchAnalysis, testing::ValuesIn(corpusBuilds()),
                         [](const testing::TestParamInfo<CorpusBuild> &i) { return corpusTestName(i.param); });

} // namespace
