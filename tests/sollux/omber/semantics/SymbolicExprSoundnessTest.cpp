// Soundness of simplification: random typed trees are built twice, as written (no simplifier)
// and through the simplifying constructor, and z3 must prove the two equal. The left sides of
// the rewrites are built on purpose among the random operators.
//
// A fixed list of seeds runs within a time budget; TRAVEX_SYMBOLIC_SEEDS=n runs n seeds, and
// TRAVEX_SYMBOLIC_BUDGET=seconds changes the budget. A query z3 does not answer within a second
// is printed with its seed and checked on concrete values instead (every value when the
// variables hold at most 8 bits together), and is never counted as proved.
#include "omber/semantics/BinarySymbolicExpr.h"

#include "SymbolicConcrete.h"
#include "SymbolicZ3.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace omber::BinaryAnalysis::SymbolicExpr;
using Tindle::Container::BitRange;
using Tindle::Container::BitVector;

std::string text(const Ptr &node) {
    std::ostringstream out;
    out << *node;
    return out.str();
}

const std::vector<std::uint64_t> WIDTHS = {1, 2, 3, 7, 8, 15, 16, 31, 32, 33, 63, 64, 65, 128};
const std::vector<std::uint64_t> SMALL_WIDTHS = {1, 2, 3, 7, 8};

// One expression as written and as made.
struct Pair {
    Ptr written;
    Ptr made;
};

class TreeMaker {
public:
    explicit TreeMaker(std::uint64_t seed) : rng_(seed) {}

    Pair make(std::uint64_t w, int depth) {
        Pair p = depth <= 0 || chance(4) ? leaf(w) : interior(w, depth);
        made_.push_back(p);
        return p;
    }

    const std::vector<Pair> &all() const { return made_; }
    const std::vector<std::string> &problems() const { return problems_; }
    std::uint64_t pick(const std::vector<std::uint64_t> &from) { return from[below(from.size())]; }

private:
    std::mt19937_64 rng_;
    std::map<std::uint64_t, std::vector<Ptr>> vars_;
    std::map<std::uint64_t, Ptr> memories_;
    std::vector<Pair> made_;
    std::vector<std::string> problems_;

    std::uint64_t below(std::uint64_t n) { return rng_() % n; }
    bool chance(unsigned oneIn) { return 0 == below(oneIn); }

    // A small pool per width, so that x - x, x ^ x and x + ~x arise.
    Ptr variable(std::uint64_t w) {
        std::vector<Ptr> &pool = vars_[w];
        if (pool.size() < 2)
            pool.push_back(makeVariable(w));
        return pool[below(pool.size())];
    }

    Ptr constant(std::uint64_t w) {
        BitVector bits(w);
        switch (below(12)) {
            case 0: case 1: break;
            case 2: bits.fromInteger(1); break;
            case 3: bits.set(); break;
            case 4: bits.set(BitRange::baseSize(w - 1, 1)); break;
            case 5: bits.fromInteger(w - 1); break;
            case 6: bits.fromInteger(w); break;
            case 7: bits.fromInteger(w + 1); break;
            case 8: bits.fromInteger(chance(2) ? 200 : 250); break;
            case 9: bits.fromInteger(UINT64_MAX); break;
            default:
                bits.fromInteger(BitRange::baseSize(0, std::min<std::uint64_t>(w, 64)), rng_());
                break;
        }
        return makeConstant(bits);
    }

    Pair leaf(std::uint64_t w) {
        Ptr l = chance(2) ? variable(w) : constant(w);
        return {l, l};
    }

    // A shift amount: mostly small, sometimes of 65 to 128 bits.
    Pair amount(int depth) {
        if (chance(6)) {
            const std::uint64_t w = 65 + below(64);
            Ptr k = makeInteger(w, below(3) ? below(140) : UINT64_MAX);
            return {k, k};
        }
        return make(pick({3, 7, 8, 16, 32, 64}), depth);
    }

    Pair build(Operator op, const std::vector<Pair> &children) {
        Nodes w, m;
        for (const Pair &c : children) {
            w.push_back(c.written);
            m.push_back(c.made);
        }
        Pair p;
        p.written = Ptr(new Interior(0, op, w));
        try {
            p.made = Interior::create(0, op, m);
        } catch (const Exception &e) {
            problems_.push_back("creating " + text(p.written) + " threw " + e.what());
            p.made = p.written;
            return p;
        }
        check(p);
        return p;
    }

    // What every made node must satisfy.
    void check(const Pair &p) {
        if (p.made->nBits() != p.written->nBits() || p.made->addressBits() != p.written->addressBits())
            problems_.push_back("width of " + text(p.made) + " for " + text(p.written));
        p.made->assertAcyclic();
        if (Interior *in = dynamic_cast<Interior *>(getRawPointer(p.made))) {
            Ptr again = Interior::create(0, in->getOperator(), in->children(), in->comment(),
                                         in->flags());
            if (!again->isEquivalentTo(p.made) || again->hash() != p.made->hash())
                problems_.push_back("re-making " + text(p.made) + " gave " + text(again));
        }
    }

    Ptr sizeConstant(std::uint64_t w) { return makeInteger(w < 256 ? 8 : 32, w); }
    Pair fixed(const Ptr &k) { return {k, k}; }
    Pair allOnes(std::uint64_t w) {
        BitVector bits(w);
        bits.set();
        return fixed(makeConstant(bits));
    }

    // The left side of a rewrite, built on purpose.
    Pair pattern(std::uint64_t w, int depth) {
        Pair t = make(w, depth - 1);
        switch (below(20)) {
            case 0: return build(OpAdd, {t, build(OpNegate, {t}), make(w, depth - 1)});
            case 1: return build(OpAdd, {build(OpInvert, {t}), t});
            case 2: return build(OpAnd, {t, allOnes(w)});
            case 3: return build(OpOr, {fixed(makeInteger(w, 0)), t});
            case 4: return build(OpXor, {t, t});
            case 5: return build(chance(2) ? OpNegate : OpInvert,
                                 {build(chance(2) ? OpNegate : OpInvert, {t})});
            case 6: return build(OpAdd, {build(OpNegate, {build(OpAdd, {t, make(w, depth - 1)})}),
                                         make(w, depth - 1)});
            case 7: {
                const Operator op = static_cast<Operator>(
                    std::vector<int>{OpShl0, OpShl1, OpShr0, OpShr1, OpAsr}[below(5)]);
                return build(op, {amount(0), build(op, {amount(0), t})});
            }
            case 8: {
                const std::uint64_t mid = pick(WIDTHS);
                const Operator inner = chance(2) ? OpExtend : OpSignExtend;
                const Operator outer = chance(2) ? OpExtend : OpSignExtend;
                return build(outer, {fixed(sizeConstant(w)),
                                     build(inner, {fixed(sizeConstant(mid)), t})});
            }
            case 9:
                if (w >= 2 && 0 == w % 2) {
                    const std::uint64_t h = w / 2;
                    return build(chance(2) ? OpMul : OpSignedMul,
                                 {make(h, depth - 1), fixed(makeInteger(h, chance(2) ? 1 : below(4)))});
                }
                return build(OpAdd, {t, fixed(makeInteger(w, 0))});
            case 10:
                if (w <= 8) {
                    const Operator op = static_cast<Operator>(
                        std::vector<int>{OpDiv, OpMod, OpSignedDiv, OpSignedMod}[below(4)]);
                    return build(op, {fixed(constant(w)), fixed(constant(w))});
                }
                return build(OpNegate, {fixed(constant(w))});
            case 12: {
                // An extraction of w bits from (concat hi t lo), at the boundaries or across.
                const std::uint64_t hi = pick({1, 3, 8}), lo = pick({1, 3, 8});
                Pair cat = build(OpConcat, {make(hi, depth - 1), t, make(lo, depth - 1)});
                const std::uint64_t begin = pick({0, lo, lo + hi, below(lo + hi + 1)});
                return build(OpExtract, {fixed(makeInteger(32, begin)),
                                         fixed(makeInteger(32, begin + w)), cat});
            }
            case 13:
                // Adjacent extractions, sometimes of two different values.
                if (w >= 2) {
                    const std::uint64_t vw = w + pick({0, 0, 1, 8});
                    Pair v = make(vw, depth - 1), u = chance(4) ? make(vw, depth - 1) : v;
                    const std::uint64_t cut = 1 + below(w - 1);
                    auto piece = [&](std::uint64_t b, std::uint64_t e, const Pair &x) {
                        return build(OpExtract,
                                     {fixed(makeInteger(32, b)), fixed(makeInteger(32, e)), x});
                    };
                    return build(OpConcat, {piece(cut, w, v), piece(0, cut, u)});
                }
                return build(OpNoop, {t});
            case 14: {
                // An extraction of an extraction.
                const std::uint64_t k = below(4), i = below(4), vw = w + k + i + below(3);
                const std::uint64_t b = below(k + 1);
                Pair inner = build(OpExtract, {fixed(makeInteger(32, i)),
                                               fixed(makeInteger(32, i + w + k)), make(vw, depth - 1)});
                return build(OpExtract,
                             {fixed(makeInteger(32, b)), fixed(makeInteger(32, b + w)), inner});
            }
            case 15: {
                // The low bits of an extension, of a value of w bits or of fewer.
                const std::uint64_t vw = w >= 2 && chance(3) ? 1 + below(w - 1) : w;
                const std::uint64_t to = w + pick({0, 1, 8, 64});
                Pair ext = build(chance(3) ? OpSignExtend : OpExtend,
                                 {fixed(sizeConstant(to)), vw == w ? t : make(vw, depth - 1)});
                return build(OpExtract,
                             {fixed(makeInteger(32, 0)), fixed(makeInteger(32, w)), ext});
            }
            case 16: {
                // Shifts and rotations by 0, w-1, w, w+1, 2w, and by wide amounts.
                const Operator op = static_cast<Operator>(std::vector<int>{
                    OpShl0, OpShl1, OpShr0, OpShr1, OpAsr, OpRol, OpRor}[below(7)]);
                const std::uint64_t value = pick({0, w - 1, w, w + 1, 2 * w});
                const std::uint64_t aw = pick({8, 16, 64, 65, 128});
                Ptr k;
                if (aw > 64 && chance(3)) {
                    BitVector bits(aw);
                    bits.fromInteger(BitRange::baseSize(0, 64), value);
                    bits.set(BitRange::baseSize(64 + below(aw - 64), 1));
                    k = makeConstant(bits);
                } else {
                    k = makeInteger(aw, aw < 64 ? value & ((1ull << aw) - 1) : value);
                }
                return build(op, {fixed(k), t});
            }
            case 17:
                return build(OpIte, {make(1, depth - 1), t, chance(3) ? make(w, depth - 1) : t});
            case 18:
                // Comparisons and zero tests of repeated operands.
                if (1 == w) {
                    const Operator op = static_cast<Operator>(std::vector<int>{
                        OpEq, OpSignedGe, OpSignedGt, OpSignedLe, OpSignedLt, OpGe, OpGt, OpLe,
                        OpLt}[below(9)]);
                    const std::uint64_t ow = pick(WIDTHS);
                    Pair u = make(ow, depth - 1);
                    if (chance(5))
                        return build(OpZerop, {fixed(constant(ow))});
                    return build(op, {u, chance(3) ? make(ow, depth - 1) : u});
                }
                return build(chance(2) ? OpLssb : OpMssb, {fixed(constant(w))});
            case 19: {
                // Repeated operands of the bitwise operators.
                const Operator op = static_cast<Operator>(
                    std::vector<int>{OpAnd, OpOr, OpXor}[below(3)]);
                Pair u = make(w, depth - 1);
                switch (below(3)) {
                    case 0: return build(op, {t, u, t});
                    case 1: return build(op, {t, t, t});
                    default: return build(op, {t, fixed(chance(2) ? makeInteger(w, 0) : allOnes(w).made)});
                }
            }
            default:
                return build(OpAdd, {t, build(OpAdd, {fixed(constant(w)), make(w, depth - 1)}),
                                     fixed(constant(w))});
        }
    }

    Pair interior(std::uint64_t w, int depth) {
        const int d = depth - 1;
        switch (below(12)) {
            case 0:
            case 1: {
                const Operator op = static_cast<Operator>(
                    std::vector<int>{OpAdd, OpAnd, OpOr, OpXor}[below(4)]);
                std::vector<Pair> c = {make(w, d), make(w, d)};
                if (chance(4))
                    c.push_back(make(w, d));
                return build(op, c);
            }
            case 2:
                return build(chance(2) ? OpInvert : OpNegate, {make(w, d)});
            case 3:
                return build(OpIte, {make(1, d), make(w, d), make(w, d)});
            case 4: {
                const Operator op = static_cast<Operator>(std::vector<int>{
                    OpShl0, OpShl1, OpShr0, OpShr1, OpAsr, OpRol, OpRor}[below(7)]);
                return build(op, {amount(d), make(w, d)});
            }
            case 5:
                if (w >= 2) {
                    const std::uint64_t hi = 1 + below(w - 1);
                    return build(OpConcat, {make(hi, d), make(w - hi, d)});
                }
                return build(OpNegate, {make(w, d)});
            case 6: {
                const std::uint64_t vw = w + pick({0, 1, 7, 32, 64});
                const std::uint64_t begin = below(vw - w + 1);
                return build(OpExtract, {fixed(makeInteger(32, begin)),
                                         fixed(makeInteger(32, begin + w)), make(vw, d)});
            }
            case 7:
                if (w >= 2) {
                    const std::uint64_t a = 1 + below(w - 1);
                    return build(chance(2) ? OpMul : OpSignedMul, {make(a, d), make(w - a, d)});
                }
                return build(OpInvert, {make(w, d)});
            case 8:
                return build(chance(2) ? OpExtend : OpSignExtend,
                             {fixed(sizeConstant(w)), make(pick(WIDTHS), d)});
            case 9:
                if (1 == w) {
                    const Operator op = static_cast<Operator>(std::vector<int>{
                        OpEq, OpNe, OpSignedGe, OpSignedGt, OpSignedLe, OpSignedLt, OpGe, OpGt,
                        OpLe, OpLt}[below(10)]);
                    const std::uint64_t ow = pick(WIDTHS);
                    if (chance(6))
                        return build(OpZerop, {make(ow, d)});
                    return build(op, {make(ow, d), make(ow, d)});
                }
                if (w <= 8) {
                    // Quotients and remainders stay small: z3 needs minutes for wide ones.
                    const Operator op = static_cast<Operator>(
                        std::vector<int>{OpDiv, OpMod, OpSignedDiv, OpSignedMod}[below(4)]);
                    const std::uint64_t other = pick(SMALL_WIDTHS);
                    const bool quotient = OpDiv == op || OpSignedDiv == op;
                    return build(op, {make(quotient ? w : other, d), make(quotient ? other : w, d)});
                }
                return build(chance(2) ? OpLssb : OpMssb, {make(w, d)});
            case 10:
                if (chance(3)) {
                    Ptr &m = memories_[w];
                    if (!m)
                        m = makeMemory(32, w);
                    if (chance(3))
                        return build(OpRead, {build(OpWrite, {fixed(m), make(32, d), make(w, d)}),
                                              make(32, d)});
                    return build(OpRead, {fixed(m), make(32, d)});
                }
                return build(chance(2) ? OpLssb : OpMssb, {make(w, d)});
            default:
                return pattern(w, depth);
        }
    }
};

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

// The variables of the written tree and their total width.
std::vector<Ptr> variablesOf(const Pair &p, std::uint64_t &total) {
    std::vector<Ptr> vars;
    total = 0;
    for (const LeafPtr &v : p.written->getVariables()) {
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

int envInt(const char *name, int otherwise) {
    const char *s = std::getenv(name);
    return s && *s ? std::atoi(s) : otherwise;
}

TEST(Soundness, RandomTreesProvedEqual) {
    const int nSeeds = envInt("TRAVEX_SYMBOLIC_SEEDS", 60);
    const double budget = envInt("TRAVEX_SYMBOLIC_BUDGET", 40);
    const int treesPerSeed = 12;
    const auto start = std::chrono::steady_clock::now();
    int nProved = 0, nTimeouts = 0, seedsRun = 0;
    for (int seed = 1; seed <= nSeeds; ++seed) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > budget)
            break;
        ++seedsRun;
        TreeMaker maker(static_cast<std::uint64_t>(seed));
        z3::context ctx;
        TestSupport::Z3Translator tr(ctx);
        std::mt19937_64 rng(static_cast<std::uint64_t>(seed));
        for (int t = 0; t < treesPerSeed; ++t) {
            const std::uint64_t w = maker.pick(WIDTHS);
            const Pair p = maker.make(w, 1 + static_cast<int>(rng() % 6));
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
        for (const std::string &problem : maker.problems())
            ADD_FAILURE() << "seed " << seed << ": " << problem;
    }
    std::cout << seedsRun << " seeds, " << nProved << " simplified trees proved, " << nTimeouts
              << " checked concretely, " << nEvaluatedBesideZ3
              << " evaluated concretely beside z3\n";
    EXPECT_GT(nProved, 0);
}

} // namespace
