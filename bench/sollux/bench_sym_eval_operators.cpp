// A million operations through the symbolic-evaluation operator set beside building the same
// terms with the z3 C++ API, in the same run.
//
// Both sides run one fixed sequence: register reads as leaves, then additions, exclusive ors,
// conjunctions, disjunctions, shifts, negations, multiplications and selections on equality
// with zero, each over the previous result and a fresh 64-bit constant. The chain starts again
// from a register read every few operations, so that trees stay shallow as they are for one
// instruction.
#include "omber/semantics/SymEvalSemantics.h"

#include <benchmark/benchmark.h>
#include <z3++.h>

#include <cstdint>

namespace {

namespace BS = omber::BinaryAnalysis::InstructionSemantics2::BaseSemantics;
namespace SE = omber::BinaryAnalysis::InstructionSemantics2::SymEvalSemantics;

constexpr std::uint64_t operations = 1000000;
constexpr std::uint64_t chainLength = 32;

void BM_RiscOperatorsAST(benchmark::State &state) {
    SE::ResultMap results;
    BS::SValuePtr proto = SE::SValue::instance(64, 0);
    SE::StateASTPtr st = SE::StateAST::instance(
        results, 0x1000, Travex::Arch_aarch64, Travex::Brennac::Instruction(),
        SE::RegisterStateASTARM64::instance(proto, RegisterDictionary::dictionary_armv8()),
        SE::MemoryStateAST::instance(proto, proto));
    BS::RiscOperatorsPtr ops = SE::RiscOperatorsAST::instance(st);
    const RegisterDescriptor x0(armv8_regclass_gpr, 0, 0, 64);
    const RegisterDescriptor x1(armv8_regclass_gpr, 1, 0, 64);

    for (auto _ : state) {
        BS::SValuePtr x, v;
        for (std::uint64_t i = 0; i < operations; ++i) {
            if (i % chainLength == 0) {
                x = ops->readRegister(i & 1 ? x1 : x0);
                v = x;
                continue;
            }
            BS::SValuePtr k = ops->number_(64, i);
            switch (i % 8) {
            case 0: v = ops->add(v, k); break;
            case 1: v = ops->xor_(v, x); break;
            case 2: v = ops->and_(v, k); break;
            case 3: v = ops->or_(v, x); break;
            case 4: v = ops->shiftLeft(v, ops->number_(64, i & 63)); break;
            case 5: v = ops->negate(v); break;
            case 6: v = ops->unsignedMultiply(v, k); break;
            case 7: v = ops->ite(ops->equalToZero(v), x, v); break;
            }
        }
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * operations);
}

void BM_Z3Terms(benchmark::State &state) {
    z3::context ctx;
    const z3::expr x0 = ctx.bv_const("x0", 64);
    const z3::expr x1 = ctx.bv_const("x1", 64);
    const z3::expr zero = ctx.bv_val(0, 64);

    for (auto _ : state) {
        z3::expr x = x0, v = x0;
        for (std::uint64_t i = 0; i < operations; ++i) {
            if (i % chainLength == 0) {
                x = i & 1 ? x1 : x0;
                v = x;
                continue;
            }
            z3::expr k = ctx.bv_val(static_cast<std::uint64_t>(i), 64);
            switch (i % 8) {
            case 0: v = v + k; break;
            case 1: v = v ^ x; break;
            case 2: v = v & k; break;
            case 3: v = v | x; break;
            case 4: v = z3::shl(v, ctx.bv_val(static_cast<std::uint64_t>(i & 63), 64)); break;
            case 5: v = -v; break;
            case 6: v = v * k; break;
            case 7: v = z3::ite(v == zero, x, v); break;
            }
        }
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * operations);
}

BENCHMARK(BM_RiscOperatorsAST)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Z3Terms)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
