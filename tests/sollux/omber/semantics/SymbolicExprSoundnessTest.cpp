// Soundness of simplification: random typed trees are built twice, as written (no simplifier)
// and through the simplifying constructor, and z3 must prove the two equal. The left sides of
// the rewrites are built on purpose among the random operators. Sets of alternatives with
// repeats are made beside the trees and compared member by member, and every operator must
// have been written by the end of the run.
//
// A fixed list of seeds runs within a time budget; TRAVEX_SYMBOLIC_SEEDS=n runs n seeds, and
// TRAVEX_SYMBOLIC_BUDGET=seconds changes the budget. A query z3 does not answer within a second
// is printed with its seed and checked on concrete values instead (every value when the
// variables hold at most 8 bits together), and is never counted as proved.
#include "omber/semantics/BinarySymbolicExpr.h"

#include "SymbolicConcrete.h"
#include "SymbolicTreeMaker.h"
#include "SymbolicZ3.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace omber::BinaryAnalysis::SymbolicExpr;
using TestSupport::SymbolicTrees::Pair;
using TestSupport::SymbolicTrees::TreeMaker;
using TestSupport::SymbolicTrees::WIDTHS;
using TestSupport::SymbolicTrees::setMembers;
using TestSupport::SymbolicTrees::text;

// The value of @p e with the variables set to @p values, by z3's evaluation of the ground term.
std::string evaluate(z3::context &ctx, TestSupport::Z3Translator &tr, const Ptr &e,
                     const std::vector<Ptr> &vars, const std::vector<std::uint64_t> &values) {
    z3::expr_vector from(ctx), to(ctx);
    for (std::size_t i = 0; i < vars.size(); ++i) {
        from.push_back(tr.translate(vars[i]));
        to.push_back(ctx.bv_val(values[i], static_cast<unsigned>(vars[i]->nBits())));
    }
    return tr.translate(e).substitute(from, to).simplify().to_string();
}

// Whether the two agree with the variables set to @p values: by the concrete evaluator, or by
// z3's evaluation where a node is too wide for it.
bool sameValue(z3::context &ctx, TestSupport::Z3Translator &tr, const Pair &p,
               const std::vector<Ptr> &vars, const std::vector<std::uint64_t> &values) {
    try {
        // One evaluator for both: the trees share nodes, and a node's value depends only on
        // the variables, so each shared node is evaluated once.
        TestSupport::ConcreteEvaluator eval;
        for (std::size_t i = 0; i < vars.size(); ++i)
            eval.variables[vars[i]->isLeafNode()->nameId()] = values[i];
        return eval.evaluate(p.written) == eval.evaluate(p.made);
    } catch (const TestSupport::Untranslated &) {
        return evaluate(ctx, tr, p.written, vars, values) == evaluate(ctx, tr, p.made, vars, values);
    }
}

int nEvaluatedBesideZ3 = 0;

// The concrete evaluator gives z3's value, where the tree reads no memory and fits in 128 bits.
void expectEvaluatorAgrees(z3::context &ctx, TestSupport::Z3Translator &tr, const Ptr &e,
                           const std::vector<Ptr> &vars, const std::vector<std::uint64_t> &values) {
    z3::expr_vector from(ctx), to(ctx);
    for (std::size_t i = 0; i < vars.size(); ++i) {
        from.push_back(tr.translate(vars[i]));
        to.push_back(ctx.bv_val(values[i], static_cast<unsigned>(vars[i]->nBits())));
    }
    z3::expr reference = tr.translate(e).substitute(from, to).simplify();
    if (!reference.is_numeral())
        return;
    TestSupport::ConcreteEvaluator eval;
    for (std::size_t i = 0; i < vars.size(); ++i)
        eval.variables[vars[i]->isLeafNode()->nameId()] = values[i];
    try {
        EXPECT_EQ(TestSupport::decimal(eval.evaluate(e)), reference.get_decimal_string(0))
            << text(e);
        ++nEvaluatedBesideZ3;
    } catch (const TestSupport::Untranslated &) {
    }
}

// The variables of the two trees and their total width.
std::vector<Ptr> variablesOf(const Pair &p, std::uint64_t &total) {
    std::set<LeafPtr> all = p.written->getVariables();
    const std::set<LeafPtr> made = p.made->getVariables();
    all.insert(made.begin(), made.end());
    std::vector<Ptr> vars;
    total = 0;
    for (const LeafPtr &v : all) {
        if (v->isVariable()) {
            vars.push_back(v);
            total += v->nBits();
        }
    }
    return vars;
}

// Compares the two on concrete values: every value when the variables hold at most 8 bits
// together, else a sample. Memory reads stay symbolic and compare as terms.
bool concretelyEqual(z3::context &ctx, TestSupport::Z3Translator &tr, const Pair &p,
                     std::mt19937_64 &rng) {
    std::uint64_t total;
    const std::vector<Ptr> vars = variablesOf(p, total);
    const bool exhaustive = total <= 8;
    const std::uint64_t n = exhaustive ? (std::uint64_t(1) << total) : 256;
    for (std::uint64_t k = 0; k < n; ++k) {
        std::vector<std::uint64_t> values;
        std::uint64_t rest = k;
        for (const Ptr &v : vars) {
            const std::uint64_t w = v->nBits();
            const std::uint64_t mask = w >= 64 ? UINT64_MAX : (std::uint64_t(1) << w) - 1;
            if (exhaustive) {
                values.push_back(rest & mask);
                rest >>= w;
            } else {
                values.push_back(rng() & mask);
            }
        }
        if (!sameValue(ctx, tr, p, vars, values))
            return false;
    }
    return true;
}

// z3's answer to written != made, with a one-second limit.
z3::check_result differs(z3::context &ctx, TestSupport::Z3Translator &tr, const Pair &p,
                         std::string *model) {
    z3::solver solver(ctx);
    z3::params params(ctx);
    params.set("timeout", 1000u);
    solver.set(params);
    solver.add(tr.translate(p.written) != tr.translate(p.made));
    const z3::check_result r = solver.check();
    if (z3::sat == r && model)
        *model = Z3_model_to_string(ctx, solver.get_model());
    return r;
}

// Whether z3 proves the two equal; where it gives no answer in time, whether they agree on
// concrete values (then counted in @p nTimeouts). Two that differ on a few random values are
// not given to z3.
bool provedEqual(z3::context &ctx, TestSupport::Z3Translator &tr, const Pair &p,
                 std::mt19937_64 &rng, int &nTimeouts) {
    std::uint64_t total;
    const std::vector<Ptr> vars = variablesOf(p, total);
    try {
        for (int k = 0; k < 4; ++k) {
            TestSupport::ConcreteEvaluator eval;
            for (const Ptr &v : vars)
                eval.variables[v->isLeafNode()->nameId()] = rng();
            if (eval.evaluate(p.written) != eval.evaluate(p.made))
                return false;
        }
    } catch (const TestSupport::Untranslated &) {
        // memory or wide nodes: z3 alone decides
    }
    const z3::check_result r = differs(ctx, tr, p, nullptr);
    if (z3::unknown != r)
        return z3::unsat == r;
    ++nTimeouts;
    return concretelyEqual(ctx, tr, p, rng);
}

// A set's simplification keeps its alternatives: every member of the written set (nested sets
// taken apart) equals some member of the made one, and the reverse.
void expectSameMembers(z3::context &ctx, TestSupport::Z3Translator &tr, const Pair &p,
                       std::mt19937_64 &rng, int &nTimeouts, const std::string &where) {
    const Nodes written = setMembers(p.written), made = setMembers(p.made);
    auto covered = [&](const Nodes &from, const Nodes &in, const char *side) {
        for (const Ptr &m : from) {
            bool found = false;
            for (std::size_t i = 0; i < in.size() && !found; ++i)
                found = provedEqual(ctx, tr, {m, in[i]}, rng, nTimeouts);
            EXPECT_TRUE(found) << where << ": the " << side << " member " << text(m)
                               << " has no equal in the other set\n  written " << text(p.written)
                               << "\n  made " << text(p.made);
        }
    };
    covered(written, made, "written");
    covered(made, written, "made");
}

// The operators of @p node and of everything below it.
void operatorsOf(const Ptr &node, std::set<int> &seen, std::set<const Node *> &visited) {
    if (!visited.insert(getRawPointer(node)).second)
        return;
    if (const Interior *in = dynamic_cast<const Interior *>(getRawPointer(node))) {
        seen.insert(in->getOperator());
        for (const Ptr &child : in->children())
            operatorsOf(child, seen, visited);
    }
}

int envInt(const char *name, int otherwise) {
    const char *s = std::getenv(name);
    return s && *s ? std::atoi(s) : otherwise;
}

TEST(Soundness, RandomTreesProvedEqual) {
    const int nSeeds = envInt("TRAVEX_SYMBOLIC_SEEDS", 60);
    const double budget = envInt("TRAVEX_SYMBOLIC_BUDGET", 40);
    const int treesPerSeed = 12, setsPerSeed = 3;
    const auto start = std::chrono::steady_clock::now();
    int nProved = 0, nTimeouts = 0, seedsRun = 0, nSets = 0;
    std::set<int> operators;
    for (int seed = 1; seed <= nSeeds; ++seed) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > budget)
            break;
        ++seedsRun;
        TreeMaker maker(static_cast<std::uint64_t>(seed));
        std::set<const Node *> visited;  // the maker holds every node it made until the seed ends
        z3::context ctx;
        TestSupport::Z3Translator tr(ctx);
        std::mt19937_64 rng(static_cast<std::uint64_t>(seed));
        for (int t = 0; t < treesPerSeed; ++t) {
            const std::uint64_t w = maker.pick(WIDTHS);
            const Pair p = maker.make(w, 1 + static_cast<int>(rng() % 6));
            operatorsOf(p.written, operators, visited);
            if (getRawPointer(p.written) == getRawPointer(p.made))
                continue;
            // A few concrete values first: cheap, and a wrong rewrite usually shows at once.
            {
                std::uint64_t total;
                const std::vector<Ptr> vars = variablesOf(p, total);
                for (int k = 0; k < 8; ++k) {
                    std::vector<std::uint64_t> values;
                    for (std::size_t i = 0; i < vars.size(); ++i)
                        values.push_back(rng());
                    if (0 == k)
                        expectEvaluatorAgrees(ctx, tr, p.written, vars, values);
                    EXPECT_TRUE(sameValue(ctx, tr, p, vars, values))
                        << "seed " << seed << " tree " << t << " differs on concrete values: "
                        << text(p.written) << "\n  made " << text(p.made);
                }
            }
            std::string model;
            const z3::check_result r = differs(ctx, tr, p, &model);
            if (z3::unsat == r) {
                ++nProved;
            } else if (z3::sat == r) {
                // The smallest pair made for this seed that is wrong by itself.
                Pair smallest = p;
                std::string smallModel = model;
                for (const Pair &q : maker.all()) {
                    if (q.written->nNodes() >= smallest.written->nNodes())
                        continue;
                    std::string m;
                    if (z3::sat == differs(ctx, tr, q, &m)) {
                        smallest = q;
                        smallModel = m;
                    }
                }
                ADD_FAILURE() << "seed " << seed << " tree " << t << ": " << text(p.written)
                              << "\n  made " << text(p.made) << "\n  model " << model
                              << "\n  shrunk: " << text(smallest.written) << "\n  made "
                              << text(smallest.made) << "\n  model " << smallModel;
            } else {
                ++nTimeouts;
                std::cout << "seed " << seed << " tree " << t << ": z3 gave no answer in 1 s; "
                          << "checked on concrete values\n";
                EXPECT_TRUE(concretelyEqual(ctx, tr, p, rng))
                    << "seed " << seed << " tree " << t << ": " << text(p.written) << "\n  made "
                    << text(p.made);
            }
        }
        // Kept to the end of the seed: the translator knows its nodes by their addresses.
        std::vector<Pair> sets;
        for (int t = 0; t < setsPerSeed; ++t) {
            sets.push_back(maker.set(maker.pick(WIDTHS), 1 + static_cast<int>(rng() % 4)));
            const Pair &p = sets.back();
            operatorsOf(p.written, operators, visited);
            expectSameMembers(ctx, tr, p, rng, nTimeouts,
                              "seed " + std::to_string(seed) + " set " + std::to_string(t));
            ++nSets;
        }
        for (const std::string &problem : maker.problems())
            ADD_FAILURE() << "seed " << seed << ": " << problem;
    }
    std::cout << seedsRun << " seeds, " << nProved << " simplified trees proved, " << nSets
              << " sets compared member by member, " << nTimeouts << " checked concretely, "
              << nEvaluatedBesideZ3 << " evaluated concretely beside z3\n";
    EXPECT_GT(nProved, 0);
    // Every operator was written somewhere, once enough seeds have run to reach them all.
    if (seedsRun >= 20) {
        for (int op = OpAdd; op <= OpZerop; ++op)
            EXPECT_TRUE(operators.count(op)) << "no tree used operator " << op;
    }
}

} // namespace
