// Hashing of symbolic expressions beside z3, which hashes every term as it makes it (to share
// equal terms), in the same run.
//
// Both sides build the same chain: e(i+1) = (e(i) + v(i mod 16)) ^ c(i), 32-bit variables and
// constants, three new nodes per step. Ours builds and then hashes the whole chain once; z3's
// cost of making the terms includes its hashing and its table of shared terms. The cached-hash
// pair reads the hash of a finished chain; the equivalence pair builds a second copy and tells
// whether the two are the same expression (z3: the same term, by identity).
#include "omber/semantics/BinarySymbolicExpr.h"

#include <benchmark/benchmark.h>
#include <z3++.h>

#include <cstdint>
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

BENCHMARK_MAIN();
