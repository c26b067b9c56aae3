// z3 proves that the value-preserving rewrites of the simplifier keep the 64-bit value of the
// tree (at the constant's own width for the invert fold). The rules that give up precision on
// purpose are not checked here:
//   - extract, concat and signExtend of non-constants become their first child;
//   - signExtend of a constant of 8 bits (or any width but 16 and 32) keeps the value unextended;
//   - concat of constants shifts by the low part's width modulo 64;
//   - rotL of constants folds as a left shift, and a shift count of 64 or more folds modulo 64;
//   - a deref of a size other than 8 that cannot be read becomes a deref of size 0;
//   - extMSB becomes its first child; variables lose their address.
#include "DataflowZ3.h"
#include "SymbolicExpression.h"

#include "support/TreeBuilders.h"

#include <gtest/gtest.h>

#include <random>

using namespace Travex;
typedef Sollux::OMBEROperation O;

namespace {

using TreeBuilders::K;
using TreeBuilders::N;
using TreeBuilders::V;

TEST(SimplifierZ3, ValuePreservingRulesKeepTheValue) {
    Varnel::CodeSource source(Arch_x86_64);
    SymbolicExpression se(&source, nullptr);
    std::mt19937_64 rng(0x5e);
    auto r = [&] { return rng() % 3 ? rng() : rng() % 70; };
    const AST::Ptr x = V(x86_64::rdi);
    struct Row {
        AST::Ptr e;
        bool keep;
        unsigned width; // bits compared
    };
    std::vector<Row> rows;
    for (int n = 0; n < 40; ++n) {
        const std::uint64_t a = r(), b = r();
        const unsigned w = std::vector<unsigned>{8, 16, 32, 64}[n % 4];
        rows.push_back({N(O::opAdd, {K(a, 32), K(b)}), true, 64});
        rows.push_back({N(O::opAnd, {K(a, 8), K(b)}), true, 64});
        rows.push_back({N(O::opOr, {K(a), K(b, 16)}), true, 64});
        rows.push_back({N(O::opUMult, {K(a), K(b)}), true, 64});
        rows.push_back({N(O::opSMult, {K(a), K(b)}), true, 64});
        rows.push_back({N(O::opShl, {K(a), K(b % 64)}), true, 64});
        rows.push_back({N(O::opInvert, {K(a & ((w == 64 ? 0 : std::uint64_t(1) << w) - 1), w)}), true, w});
        rows.push_back({N(O::opIf, {K(a % 2), x, K(b)}), true, 64});
        rows.push_back({N(O::opAdd, {x, N(O::opUMult, {V(x86_64::rdi), K(a)})}), true, 64});
    }
    for (const AST::Ptr &e :
         {N(O::opInvert, {N(O::opInvert, {x})}), N(O::opAdd, {K(0), x}), N(O::opAdd, {x, K(0)}),
          N(O::opSMult, {x, K(1)}), N(O::opUMult, {K(1), x}), N(O::opShl, {x, K(0)}),
          N(O::opXor, {x, V(x86_64::rdi)})})
        rows.push_back({e, false, 64});

    z3::context ctx;
    for (const Row &row : rows) {
        const z3::expr before = TestSupport::valueOf(ctx, row.e);
        const AST::Ptr simplified = se.SimplifyRoot(SymbolicExpression::DeepCopyAnAST(row.e), 0, row.keep);
        ASSERT_NE(simplified->format(), row.e->format()) << "no rule applied to " << row.e->format();
        const z3::expr after = TestSupport::valueOf(ctx, simplified);
        z3::solver solver(ctx);
        solver.add(before.extract(row.width - 1, 0) != after.extract(row.width - 1, 0));
        EXPECT_EQ(solver.check(), z3::unsat) << row.e->format() << " became " << simplified->format();
    }
}

} // namespace
