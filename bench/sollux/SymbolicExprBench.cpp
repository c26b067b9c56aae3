// Hashing of symbolic expressions beside z3, which hashes every term as it makes it (to share
// equal terms), in the same run.
//
// Both sides build the same chain: e(i+1) = (e(i) + v(i mod 16)) ^ c(i), 32-bit variables and
// constants, three new nodes per step. Ours builds and then hashes the whole chain once; z3's
// cost of making the terms includes its hashing and its table of shared terms. The cached-hash
// pair reads the hash of a finished chain; the equivalence pair builds a second copy and tells
// whether the two are the same expression (z3: the same term, by identity).
//
// Further pairs, on larger work: the random corpus of the soundness campaign (fixed seeds)
// built through the simplifying constructor beside z3 building the same terms and calling
// simplify(); a balanced graph of about 10^6 distinct nodes hashed for the first and the second
// time; sums of n distinct variables made one addition at a time; and the traversal queries on
// x(i+1) = ror(x(i), x(i)), a graph of few nodes and very many paths. After the table, the
// ratio of z3's time to ours for each pair that ran.
#include "omber/semantics/BinarySymbolicExpr.h"

#include "SymbolicTreeMaker.h"
#include "SymbolicZ3.h"

#include <benchmark/benchmark.h>
#include <z3++.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

namespace SE = omber::BinaryAnalysis::SymbolicExpr;

std::uint32_t constantOf(std::int64_t i) { return static_cast<std::uint32_t>(i * 2654435761u); }

SE::Ptr ourChain(const std::vector<SE::Ptr> &vars, std::int64_t n) {
    SE::Ptr e = vars[0];
    for (std::int64_t i = 0; i < n; ++i)
        e = SE::makeXor(SE::makeAdd(e, vars[i % 16]), SE::makeInteger(32, constantOf(i)));
    return e;
}

z3::expr z3Chain(z3::context &ctx, const std::vector<z3::expr> &vars, std::int64_t n) {
    z3::expr e = vars[0];
    for (std::int64_t i = 0; i < n; ++i)
        e = (e + vars[i % 16]) ^ ctx.bv_val(constantOf(i), 32);
    return e;
}

std::vector<SE::Ptr> ourVariables() {
    std::vector<SE::Ptr> vars;
    for (int i = 0; i < 16; ++i)
        vars.push_back(SE::makeVariable(32));
    return vars;
}

// One context for every z3 case, made once and never destroyed: making and destroying a
// context costs tens of milliseconds, which the benchmark's repeated set-up would measure
// instead of the terms.
z3::context &z3Context() {
    static z3::context *ctx = new z3::context;
    return *ctx;
}

std::vector<z3::expr> z3Variables(z3::context &ctx) {
    std::vector<z3::expr> vars;
    for (int i = 0; i < 16; ++i)
        vars.push_back(ctx.bv_const(("v" + std::to_string(i)).c_str(), 32));
    return vars;
}

void BM_BuildAndHash_Ours(benchmark::State &state) {
    const std::vector<SE::Ptr> vars = ourVariables();
    for (auto _ : state) {
        SE::Ptr e = ourChain(vars, state.range(0));
        benchmark::DoNotOptimize(e->hash());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}

// The hashing alone, of chains built outside the timed part.
void BM_HashFresh_Ours(benchmark::State &state) {
    const std::vector<SE::Ptr> vars = ourVariables();
    for (auto _ : state) {
        state.PauseTiming();
        SE::Ptr e = ourChain(vars, state.range(0));
        state.ResumeTiming();
        benchmark::DoNotOptimize(e->hash());
        state.PauseTiming();
        e = SE::Ptr();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}

void BM_BuildOnly_Ours(benchmark::State &state) {
    const std::vector<SE::Ptr> vars = ourVariables();
    for (auto _ : state) {
        SE::Ptr e = ourChain(vars, state.range(0));
        benchmark::DoNotOptimize(e);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}

void BM_Build_Z3(benchmark::State &state) {
    z3::context &ctx = z3Context();
    const std::vector<z3::expr> vars = z3Variables(ctx);
    for (auto _ : state) {
        z3::expr e = z3Chain(ctx, vars, state.range(0));
        benchmark::DoNotOptimize(e.hash());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}

void BM_CachedHash_Ours(benchmark::State &state) {
    SE::Ptr e = ourChain(ourVariables(), 1000);
    e->hash();
    for (auto _ : state)
        benchmark::DoNotOptimize(e->hash());
}

void BM_CachedHash_Z3(benchmark::State &state) {
    z3::context &ctx = z3Context();
    z3::expr e = z3Chain(ctx, z3Variables(ctx), 1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(e.hash());
}

void BM_EquivalentCopy_Ours(benchmark::State &state) {
    const std::vector<SE::Ptr> vars = ourVariables();
    SE::Ptr first = ourChain(vars, state.range(0));
    for (auto _ : state) {
        SE::Ptr second = ourChain(vars, state.range(0));
        benchmark::DoNotOptimize(first->isEquivalentTo(second));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}

void BM_EquivalentCopy_Z3(benchmark::State &state) {
    z3::context &ctx = z3Context();
    const std::vector<z3::expr> vars = z3Variables(ctx);
    z3::expr first = z3Chain(ctx, vars, state.range(0));
    for (auto _ : state) {
        z3::expr second = z3Chain(ctx, vars, state.range(0));
        benchmark::DoNotOptimize(z3::eq(first, second));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}

// Simplification: s(i+1) = ((s(i) + v) + c(i)) + -v, with v = v(i mod 16). Ours simplifies
// each node as it is made, so the sum stays one variable plus one constant; z3 builds the same
// term and simplifies it once at the end.
void BM_SimplifySums_Ours(benchmark::State &state) {
    const std::vector<SE::Ptr> vars = ourVariables();
    for (auto _ : state) {
        SE::Ptr e = vars[0];
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            const SE::Ptr &v = vars[i % 16];
            e = SE::makeAdd(SE::makeAdd(SE::makeAdd(e, v), SE::makeInteger(32, constantOf(i))),
                            SE::makeNegate(v));
        }
        benchmark::DoNotOptimize(e);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 4);
}

void BM_SimplifySums_Z3(benchmark::State &state) {
    z3::context &ctx = z3Context();
    const std::vector<z3::expr> vars = z3Variables(ctx);
    for (auto _ : state) {
        z3::expr e = vars[0];
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            const z3::expr &v = vars[i % 16];
            e = ((e + v) + ctx.bv_val(constantOf(i), 32)) + -v;
        }
        benchmark::DoNotOptimize(e.simplify().hash());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 4);
}

// Constant folding of products, quotients and extensions: every node folds to a leaf.
void BM_FoldConstants_Ours(benchmark::State &state) {
    for (auto _ : state) {
        SE::Ptr e = SE::makeInteger(16, 3);
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            SE::Ptr p = SE::makeMul(e, SE::makeInteger(16, constantOf(i) & 0xffff));
            SE::Ptr q = SE::makeSignedDiv(p, SE::makeInteger(32, (constantOf(i) | 1) & 0xff));
            e = SE::makeExtend(SE::makeInteger(8, 16), q);
        }
        benchmark::DoNotOptimize(e);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}

void BM_FoldConstants_Z3(benchmark::State &state) {
    z3::context &ctx = z3Context();
    for (auto _ : state) {
        z3::expr e = ctx.bv_val(3, 16);
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            z3::expr p = z3::zext(e, 16) * ctx.bv_val(constantOf(i) & 0xffff, 32);
            z3::expr q = p / ctx.bv_val((constantOf(i) | 1) & 0xff, 32);
            e = q.extract(15, 0).simplify();
        }
        benchmark::DoNotOptimize(e.hash());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}

//------------------------------------------------------------------------------------------------
// The campaign's corpus: build and simplify
//------------------------------------------------------------------------------------------------

// The trees of the soundness campaign's first seeds, as written (no simplifier).
const std::vector<SE::Ptr> &corpus() {
    static const std::vector<SE::Ptr> *trees = [] {
        auto *all = new std::vector<SE::Ptr>;
        for (std::uint64_t seed = 1; seed <= 60; ++seed) {
            TestSupport::SymbolicTrees::TreeMaker maker(seed);
            std::mt19937_64 rng(seed);
            for (int t = 0; t < 12; ++t) {
                const std::uint64_t w = maker.pick(TestSupport::SymbolicTrees::WIDTHS);
                all->push_back(maker.make(w, 1 + static_cast<int>(rng() % 6)).written);
            }
        }
        return all;
    }();
    return *trees;
}

// Distinct nodes of the corpus as written: the work both sides are given.
std::uint64_t corpusNodes() {
    static const std::uint64_t n = SE::nNodesUnique(corpus().begin(), corpus().end());
    return n;
}

// Makes @p written again bottom-up through the simplifying constructor; a node reached along
// several paths is made once.
SE::Ptr remake(const SE::Ptr &written, std::unordered_map<const SE::Node *, SE::Ptr> &done) {
    auto found = done.find(getRawPointer(written));
    if (found != done.end())
        return found->second;
    SE::Ptr made = written;
    if (SE::InteriorPtr in = written->isInteriorNode()) {
        SE::Nodes children;
        for (const SE::Ptr &child : in->children())
            children.push_back(remake(child, done));
        made = SE::Interior::create(0, in->getOperator(), children, in->comment(), in->flags());
    }
    done.emplace(getRawPointer(written), made);
    return made;
}

// The distinct subterms of z3 terms.
std::uint64_t z3Size(const std::vector<z3::expr> &roots) {
    std::unordered_set<unsigned> seen;
    std::vector<z3::expr> work(roots.begin(), roots.end());
    while (!work.empty()) {
        z3::expr e = work.back();
        work.pop_back();
        if (!seen.insert(e.id()).second)
            continue;
        if (e.is_app()) {
            for (unsigned i = 0; i < e.num_args(); ++i)
                work.push_back(e.arg(i));
        }
    }
    return seen.size();
}

void BM_CorpusSimplify_Ours(benchmark::State &state) {
    const std::vector<SE::Ptr> &trees = corpus();
    std::uint64_t resultNodes = 0;
    for (auto _ : state) {
        std::unordered_map<const SE::Node *, SE::Ptr> done;
        std::vector<SE::Ptr> made;
        for (const SE::Ptr &tree : trees)
            made.push_back(remake(tree, done));
        state.PauseTiming();
        resultNodes = SE::nNodesUnique(made.begin(), made.end());
        made.clear();
        done.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * corpusNodes());
    state.counters["trees"] = trees.size();
    state.counters["written_nodes"] = corpusNodes();
    state.counters["result_nodes"] = resultNodes;
}

void BM_CorpusSimplify_Z3(benchmark::State &state) {
    const std::vector<SE::Ptr> &trees = corpus();
    std::uint64_t resultNodes = 0;
    for (auto _ : state) {
        // A fresh context each time, made and destroyed outside the timed part, so that z3
        // never finds a term already made by an earlier iteration.
        state.PauseTiming();
        auto ctx = std::make_unique<z3::context>();
        {
            TestSupport::Z3Translator translator(*ctx);
            std::vector<z3::expr> simplified;
            state.ResumeTiming();
            for (const SE::Ptr &tree : trees)
                simplified.push_back(translator.translate(tree).simplify());
            state.PauseTiming();
            resultNodes = z3Size(simplified);
        }
        ctx.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * corpusNodes());
    state.counters["trees"] = trees.size();
    state.counters["written_nodes"] = corpusNodes();
    state.counters["result_nodes"] = resultNodes;
}

//------------------------------------------------------------------------------------------------
// A balanced graph of about 10^6 distinct nodes
//------------------------------------------------------------------------------------------------

// 2^19 distinct 32-bit constants summed pairwise up to one root: 2^20 - 1 nodes. Made with
// the interior constructor, so nothing is hashed (or simplified) while it is built.
constexpr int DAG_LEVELS = 19;

SE::Ptr ourBalancedDag() {
    std::vector<SE::Ptr> row;
    for (std::uint32_t i = 0; i < (1u << DAG_LEVELS); ++i)
        row.push_back(SE::makeInteger(32, constantOf(i)));
    while (row.size() > 1) {
        std::vector<SE::Ptr> up;
        for (std::size_t i = 0; i < row.size(); i += 2)
            up.push_back(SE::Ptr(new SE::Interior(0, SE::OpAdd, row[i], row[i + 1])));
        row.swap(up);
    }
    return row[0];
}

z3::expr z3BalancedDag(z3::context &ctx) {
    std::vector<z3::expr> row;
    for (std::uint32_t i = 0; i < (1u << DAG_LEVELS); ++i)
        row.push_back(ctx.bv_val(constantOf(i), 32));
    while (row.size() > 1) {
        std::vector<z3::expr> up;
        for (std::size_t i = 0; i < row.size(); i += 2)
            up.push_back(row[i] + row[i + 1]);
        row.swap(up);
    }
    return row[0];
}

const std::uint64_t DAG_NODES = (std::uint64_t(1) << (DAG_LEVELS + 1)) - 1;

// The first hash of the graph: every node is computed once.
void BM_DagHashFirst_Ours(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        SE::Ptr dag = ourBalancedDag();
        state.ResumeTiming();
        benchmark::DoNotOptimize(dag->hash());
        state.PauseTiming();
        dag = SE::Ptr();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * DAG_NODES);
}

// Building and hashing together, the work z3 does when it makes the terms.
void BM_DagBuildAndHash_Ours(benchmark::State &state) {
    for (auto _ : state) {
        SE::Ptr dag = ourBalancedDag();
        benchmark::DoNotOptimize(dag->hash());
        state.PauseTiming();
        dag = SE::Ptr();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * DAG_NODES);
}

void BM_DagBuild_Z3(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto ctx = std::make_unique<z3::context>();
        state.ResumeTiming();
        {
            z3::expr dag = z3BalancedDag(*ctx);
            benchmark::DoNotOptimize(dag.hash());
            state.PauseTiming();
        }
        ctx.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * DAG_NODES);
}

// The second hash: the cached value.
void BM_DagHashSecond_Ours(benchmark::State &state) {
    SE::Ptr dag = ourBalancedDag();
    dag->hash();
    for (auto _ : state)
        benchmark::DoNotOptimize(dag->hash());
}

void BM_DagHashSecond_Z3(benchmark::State &state) {
    z3::context &ctx = z3Context();
    z3::expr dag = z3BalancedDag(ctx);
    for (auto _ : state)
        benchmark::DoNotOptimize(dag.hash());
}

//------------------------------------------------------------------------------------------------
// Sums of n distinct variables, one addition at a time
//------------------------------------------------------------------------------------------------

// Each addition makes a new flat sum of every operand so far (a node never changes, so the
// operands are copied), and the driver's steps each pass over it once or twice: the work grows
// as n^2. The search for a variable and its negation stops at once when no operand is a
// negation or complement. z3 makes the same n - 1 additions and simplifies the sum once.
void BM_DistinctSum_Ours(benchmark::State &state) {
    std::vector<SE::Ptr> vars;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        vars.push_back(SE::makeVariable(32));
    std::uint64_t children = 0;
    for (auto _ : state) {
        SE::Ptr e = vars[0];
        for (std::int64_t i = 1; i < state.range(0); ++i)
            e = SE::makeAdd(e, vars[i]);
        children = e->isInteriorNode()->nChildren();
        benchmark::DoNotOptimize(e);
    }
    state.SetItemsProcessed(state.iterations() * (state.range(0) - 1));
    state.counters["result_children"] = children;
}

void BM_DistinctSum_Z3(benchmark::State &state) {
    z3::context &ctx = z3Context();
    std::vector<z3::expr> vars;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        vars.push_back(ctx.bv_const(("s" + std::to_string(i)).c_str(), 32));
    std::uint64_t children = 0;
    for (auto _ : state) {
        z3::expr e = vars[0];
        for (std::int64_t i = 1; i < state.range(0); ++i)
            e = e + vars[i];
        z3::expr simple = e.simplify();
        children = simple.num_args();
        benchmark::DoNotOptimize(simple.hash());
    }
    state.SetItemsProcessed(state.iterations() * (state.range(0) - 1));
    state.counters["result_children"] = children;
}

//------------------------------------------------------------------------------------------------
// Queries on the rotation tower x(i+1) = ror(x(i), x(i)), 40 levels: 41 nodes, 2^40 paths
//------------------------------------------------------------------------------------------------

constexpr int TOWER_LEVELS = 40;

SE::Ptr ourTower(const SE::Ptr &bottom) {
    SE::Ptr e = bottom;
    for (int i = 0; i < TOWER_LEVELS; ++i)
        e = SE::Ptr(new SE::Interior(0, SE::OpRor, e, e));
    return e;
}

z3::expr z3Tower(const z3::expr &bottom) {
    z3::expr e = bottom;
    for (int i = 0; i < TOWER_LEVELS; ++i)
        e = z3::expr(e.ctx(), Z3_mk_ext_rotate_right(e.ctx(), e, e));
    return e;
}

enum TowerQuery { GetVariables, AssertAcyclic, Substitute, UniqueNodes, CommonSubexpressions, Equivalent };

void BM_TowerQuery_Ours(benchmark::State &state) {
    SE::Ptr x = SE::makeVariable(32), y = SE::makeVariable(32);
    SE::Ptr tower = ourTower(x);
    for (auto _ : state) {
        switch (state.range(0)) {
            case GetVariables: benchmark::DoNotOptimize(tower->getVariables()); break;
            case AssertAcyclic: tower->assertAcyclic(); break;
            case Substitute: benchmark::DoNotOptimize(tower->substitute(x, y)); break;
            case UniqueNodes: benchmark::DoNotOptimize(tower->nNodesUnique()); break;
            case CommonSubexpressions:
                benchmark::DoNotOptimize(tower->findCommonSubexpressions());
                break;
            case Equivalent: {
                // Two copies built apart and not yet hashed, as a caller meets them.
                state.PauseTiming();
                SE::Ptr first = ourTower(x), second = ourTower(x);
                state.ResumeTiming();
                benchmark::DoNotOptimize(first->isEquivalentTo(second));
                break;
            }
        }
    }
}

// z3's counterparts: its substitution, the identity of a second copy (made through its table
// of shared terms), and a walk over the distinct subterms (what the variable and node queries
// do).
void BM_TowerSubstitute_Z3(benchmark::State &state) {
    z3::context &ctx = z3Context();
    z3::expr x = ctx.bv_const("tx", 32), y = ctx.bv_const("ty", 32);
    z3::expr tower = z3Tower(x);
    for (auto _ : state) {
        z3::expr_vector from(ctx), to(ctx);
        from.push_back(x);
        to.push_back(y);
        benchmark::DoNotOptimize(tower.substitute(from, to).hash());
    }
}

void BM_TowerCopyEquivalent_Z3(benchmark::State &state) {
    z3::context &ctx = z3Context();
    z3::expr x = ctx.bv_const("tx", 32);
    z3::expr tower = z3Tower(x);
    for (auto _ : state)
        benchmark::DoNotOptimize(z3::eq(tower, z3Tower(x)));
}

void BM_TowerUniqueNodes_Z3(benchmark::State &state) {
    z3::context &ctx = z3Context();
    const std::vector<z3::expr> roots = {z3Tower(ctx.bv_const("tx", 32))};
    for (auto _ : state)
        benchmark::DoNotOptimize(z3Size(roots));
}

} // namespace

BENCHMARK(BM_SimplifySums_Ours)->Arg(100)->Arg(2000);
BENCHMARK(BM_SimplifySums_Z3)->Arg(100)->Arg(2000);
BENCHMARK(BM_FoldConstants_Ours)->Arg(1000);
BENCHMARK(BM_FoldConstants_Z3)->Arg(1000);
BENCHMARK(BM_BuildAndHash_Ours)->Arg(100)->Arg(10000);
BENCHMARK(BM_HashFresh_Ours)->Arg(10000);
BENCHMARK(BM_BuildOnly_Ours)->Arg(100)->Arg(10000);
BENCHMARK(BM_Build_Z3)->Arg(100)->Arg(10000);
BENCHMARK(BM_CachedHash_Ours);
BENCHMARK(BM_CachedHash_Z3);
BENCHMARK(BM_EquivalentCopy_Ours)->Arg(100)->Arg(10000);
BENCHMARK(BM_EquivalentCopy_Z3)->Arg(100)->Arg(10000);
BENCHMARK(BM_CorpusSimplify_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusSimplify_Z3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DagHashFirst_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DagBuildAndHash_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DagBuild_Z3)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DagHashSecond_Ours);
BENCHMARK(BM_DagHashSecond_Z3);
BENCHMARK(BM_DistinctSum_Ours)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DistinctSum_Z3)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TowerQuery_Ours)
    ->ArgName("query")
    ->Arg(GetVariables)
    ->Arg(AssertAcyclic)
    ->Arg(Substitute)
    ->Arg(UniqueNodes)
    ->Arg(CommonSubexpressions)
    ->Arg(Equivalent);
BENCHMARK(BM_TowerSubstitute_Z3);
BENCHMARK(BM_TowerCopyEquivalent_Z3);
BENCHMARK(BM_TowerUniqueNodes_Z3);

namespace {

// The console table, and after it each of our cases beside z3's on the same work: z3's time
// over ours per iteration (above 1: ours is faster). A pair is shown when both of its cases ran.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, as the library's own table.
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (Run::RT_Iteration == run.run_type && !run.error_occurred && run.iterations > 0)
                seconds_[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios(std::ostream &out) const {
        static const char *const pairs[][2] = {
            {"BM_SimplifySums_Ours/100", "BM_SimplifySums_Z3/100"},
            {"BM_SimplifySums_Ours/2000", "BM_SimplifySums_Z3/2000"},
            {"BM_FoldConstants_Ours/1000", "BM_FoldConstants_Z3/1000"},
            {"BM_BuildAndHash_Ours/100", "BM_Build_Z3/100"},
            {"BM_BuildAndHash_Ours/10000", "BM_Build_Z3/10000"},
            {"BM_CachedHash_Ours", "BM_CachedHash_Z3"},
            {"BM_EquivalentCopy_Ours/100", "BM_EquivalentCopy_Z3/100"},
            {"BM_EquivalentCopy_Ours/10000", "BM_EquivalentCopy_Z3/10000"},
            {"BM_CorpusSimplify_Ours", "BM_CorpusSimplify_Z3"},
            {"BM_DagBuildAndHash_Ours/iterations:5", "BM_DagBuild_Z3/iterations:5"},
            {"BM_DagHashSecond_Ours", "BM_DagHashSecond_Z3"},
            {"BM_DistinctSum_Ours/250", "BM_DistinctSum_Z3/250"},
            {"BM_DistinctSum_Ours/500", "BM_DistinctSum_Z3/500"},
            {"BM_DistinctSum_Ours/1000", "BM_DistinctSum_Z3/1000"},
            {"BM_TowerQuery_Ours/query:2", "BM_TowerSubstitute_Z3"},
            {"BM_TowerQuery_Ours/query:3", "BM_TowerUniqueNodes_Z3"},
            {"BM_TowerQuery_Ours/query:5", "BM_TowerCopyEquivalent_Z3"},
        };
        bool header = false;
        for (const auto &pair : pairs) {
            auto ours = seconds_.find(pair[0]), z3 = seconds_.find(pair[1]);
            if (ours == seconds_.end() || z3 == seconds_.end() || ours->second <= 0)
                continue;
            if (!header) {
                out << "\nz3 time / our time (above 1: ours is faster)\n";
                header = true;
            }
            char line[160];
            std::snprintf(line, sizeof line, "  %-38s %-30s %8.2f\n", pair[0], pair[1],
                          z3->second / ours->second);
            out << line;
        }
    }

private:
    std::map<std::string, double> seconds_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios(std::cout);
    benchmark::Shutdown();
    return 0;
}
