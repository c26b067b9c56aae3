// Register reads and writes of the generic register state with 1 to 8 pieces in the storage
// area, beside a state that keeps one value per exact register (the test domain's map) on the
// same accesses.
//
// Piece accesses touch one piece of the area with coalescing on; whole accesses read or write
// the whole 64-bit area over all its pieces with piece boundaries kept. Either way the area
// keeps its piece count from one iteration to the next.
#include "ConcreteDomain.h"

#include "omber/semantics/RegisterStateGeneric.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

namespace BaseSemantics = omber::BinaryAnalysis::InstructionSemantics2::BaseSemantics;
using BaseSemantics::RegisterStateGeneric;
using BaseSemantics::RegisterStateGenericPtr;
using ConcreteDomain::SValuePtr;

constexpr unsigned areaWidth = 64;

/** The area (0, 0) cut into @p n pieces of nearly equal width, lowest first. */
std::vector<RegisterDescriptor> pieces(unsigned n) {
    std::vector<RegisterDescriptor> result;
    unsigned offset = 0;
    for (unsigned i = 0; i < n; ++i) {
        unsigned end = areaWidth * (i + 1) / n;
        result.push_back(RegisterDescriptor(0, 0, offset, end - offset));
        offset = end;
    }
    return result;
}

struct Fixture {
    SValuePtr protoval = ConcreteDomain::Value::instance(1, ConcreteDomain::Bits(0));
    ConcreteDomain::RiscOperatorsPtr ops = ConcreteDomain::RiscOperators::instanceFromProtoval(protoval);
    RegisterStateGenericPtr state = RegisterStateGeneric::instance(protoval, RegisterDictionary::dictionary_armv8());
    std::vector<RegisterDescriptor> regs;
    std::vector<SValuePtr> values; // one per piece
    SValuePtr whole = ConcreteDomain::Value::instance(areaWidth, ConcreteDomain::Bits(0x0123456789abcdef));

    explicit Fixture(unsigned n) : regs(pieces(n)) {
        for (const RegisterDescriptor &r : regs) {
            values.push_back(ConcreteDomain::Value::instance(r.get_nbits(), ConcreteDomain::Bits(r.get_offset() + 1)));
            state->writeRegister(r, values.back(), ops.get());
        }
    }
};

void BM_GenericReadPiece(benchmark::State &bs) {
    Fixture f(bs.range(0));
    const RegisterDescriptor &reg = f.regs[f.regs.size() / 2];
    SValuePtr dflt = f.protoval->undefined_(reg.get_nbits());
    for (auto _ : bs)
        benchmark::DoNotOptimize(f.state->readRegister(reg, dflt, f.ops.get()));
}

void BM_GenericWritePiece(benchmark::State &bs) {
    Fixture f(bs.range(0));
    const std::size_t i = f.regs.size() / 2;
    for (auto _ : bs)
        f.state->writeRegister(f.regs[i], f.values[i], f.ops.get());
}

void BM_GenericReadWhole(benchmark::State &bs) {
    Fixture f(bs.range(0));
    f.state->accessModifiesExistingLocations(false);
    const RegisterDescriptor reg(0, 0, 0, areaWidth);
    SValuePtr dflt = f.protoval->undefined_(areaWidth);
    for (auto _ : bs)
        benchmark::DoNotOptimize(f.state->readRegister(reg, dflt, f.ops.get()));
}

void BM_GenericWriteWhole(benchmark::State &bs) {
    Fixture f(bs.range(0));
    f.state->accessModifiesExistingLocations(false);
    const RegisterDescriptor reg(0, 0, 0, areaWidth);
    for (auto _ : bs)
        f.state->writeRegister(reg, f.whole, f.ops.get());
}

// The peer: one value per exact register, no bit surgery.
void BM_ExactMapReadPiece(benchmark::State &bs) {
    Fixture f(bs.range(0));
    ConcreteDomain::RegisterStatePtr peer = ConcreteDomain::RegisterState::instance(f.protoval);
    for (std::size_t i = 0; i < f.regs.size(); ++i)
        peer->writeRegister(f.regs[i], f.values[i], f.ops.get());
    const RegisterDescriptor &reg = f.regs[f.regs.size() / 2];
    SValuePtr dflt = f.protoval->undefined_(reg.get_nbits());
    for (auto _ : bs)
        benchmark::DoNotOptimize(peer->readRegister(reg, dflt, f.ops.get()));
}

void BM_ExactMapWritePiece(benchmark::State &bs) {
    Fixture f(bs.range(0));
    ConcreteDomain::RegisterStatePtr peer = ConcreteDomain::RegisterState::instance(f.protoval);
    for (std::size_t i = 0; i < f.regs.size(); ++i)
        peer->writeRegister(f.regs[i], f.values[i], f.ops.get());
    const std::size_t i = f.regs.size() / 2;
    for (auto _ : bs)
        peer->writeRegister(f.regs[i], f.values[i], f.ops.get());
}

BENCHMARK(BM_GenericReadPiece)->DenseRange(1, 8);
BENCHMARK(BM_ExactMapReadPiece)->DenseRange(1, 8);
BENCHMARK(BM_GenericWritePiece)->DenseRange(1, 8);
BENCHMARK(BM_ExactMapWritePiece)->DenseRange(1, 8);
BENCHMARK(BM_GenericReadWhole)->DenseRange(1, 8);
BENCHMARK(BM_GenericWriteWhole)->DenseRange(1, 8);

} // namespace

BENCHMARK_MAIN();
