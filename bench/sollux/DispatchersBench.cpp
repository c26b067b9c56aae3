// The architecture dispatchers beside unicorn, in one run: instructions per second through
// processInstruction with the symbolic-evaluation operators and a fresh state per instruction,
// and unicorn stepping the same words one at a time from the same machine states. The words
// come from a committed assembler text of typical function bodies (assembled by llvm-mc when
// the benchmark starts), kept where the dispatcher has a processor for their kind. Also: the
// tree nodes each instruction writes, and the cost of making a dispatcher with its processors.
#include "Arm64IRBuilder.h"
#include "Assembler.h"
#include "RecordingState.h"
#include "UnicornRunner.h"

#include "omber/semantics/DispatcherARM64.h"
#include "omber/semantics/SymEvalSemantics.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#ifndef TRAVEX_DISPATCHERS_CORPUS_ARM64
#error "the build names the AArch64 corpus"
#endif

namespace {

namespace IS = omber::BinaryAnalysis::InstructionSemantics2;
namespace BS = IS::BaseSemantics;
namespace SE = IS::SymEvalSemantics;
using namespace SemanticsHarness;

const std::uint64_t codeAddress = 0x10000;

struct Corpus {
    std::vector<std::unique_ptr<QvAsmArmv8Instruction>> instructions;
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<RegisterFile> states; // one machine state per word, shared by both sides
    double nodesPerInstruction = 0; // distinct tree nodes of the values each one writes
    std::string problem;
};

std::size_t treeNodes(const Travex::AST::Ptr &t, std::unordered_set<const Travex::AST *> &seen) {
    if (!t || !seen.insert(t.get()).second)
        return 0;
    std::size_t n = 1;
    for (std::uint64_t i = 0; i < t->numChildren(); ++i)
        n += treeNodes(t->child(std::uint32_t(i)), seen);
    return n;
}

// The nodes the written values of @p insn hold, the pc's included.
std::size_t writtenNodes(QvAsmArmv8Instruction *insn) {
    RecordingStatePtr recorded;
    IS::DispatcherARM64Ptr d = IS::DispatcherARM64::instance(
        RecordingState::operators(insn->get_address(), Travex::Arch_aarch64, &recorded));
    d->processInstruction(insn);
    std::unordered_set<const Travex::AST *> seen;
    std::size_t n = 0;
    for (const Access &a : recorded->accesses())
        if (a.kind == Access::RegisterWrite || a.kind == Access::MemoryWrite)
            n += treeNodes(a.value, seen);
    return n;
}

// A fresh symbolic-evaluation state at @p address over @p results and its operators.
BS::RiscOperatorsPtr freshOperators(SE::ResultMap &results, std::uint64_t address) {
    BS::SValuePtr proto = SE::SValue::instance(64, 0);
    SE::StateASTPtr st = SE::StateAST::instance(
        results, address, Travex::Arch_aarch64, Travex::Brennac::Instruction(),
        SE::RegisterStateASTARM64::instance(proto, RegisterDictionary::dictionary_armv8()),
        SE::MemoryStateAST::instance(proto, proto));
    return SE::RiscOperatorsAST::instance(st);
}

const Corpus &arm64Corpus() {
    static const Corpus corpus = [] {
        Corpus c;
        std::ifstream in(TRAVEX_DISPATCHERS_CORPUS_ARM64);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line.compare(0, 2, "//") != 0)
                lines.push_back(line);
        std::vector<std::vector<std::uint8_t>> encodings;
        if (!assemble(Isa::AArch64, lines, encodings, &c.problem))
            return c;
        SE::ResultMap results;
        IS::DispatcherARM64Ptr d = IS::DispatcherARM64::instance(freshOperators(results, codeAddress));
        std::mt19937_64 rng(34);
        for (const std::vector<std::uint8_t> &e : encodings) {
            const std::uint32_t word = wordOf(Isa::AArch64, e);
            std::unique_ptr<QvAsmArmv8Instruction> insn = buildArm64(word, codeAddress);
            if (!insn || !d->iproc_get(insn->get_kind()))
                continue;
            c.instructions.push_back(std::move(insn));
            c.bytes.push_back(e);
            c.states.push_back(randomRegisters(Isa::AArch64, rng));
            c.nodesPerInstruction += double(writtenNodes(c.instructions.back().get()));
        }
        if (c.instructions.empty())
            c.problem = "no word of the corpus has a processor";
        else
            c.nodesPerInstruction /= double(c.instructions.size());
        return c;
    }();
    return corpus;
}

void BM_DispatcherARM64(benchmark::State &state) {
    const Corpus &c = arm64Corpus();
    if (!c.problem.empty()) {
        state.SkipWithError(c.problem.c_str());
        return;
    }
    std::size_t runs = 0;
    for (auto _ : state) {
        for (const std::unique_ptr<QvAsmArmv8Instruction> &insn : c.instructions) {
            SE::ResultMap results;
            IS::DispatcherARM64Ptr d = IS::DispatcherARM64::instance(freshOperators(results, codeAddress));
            d->processInstruction(insn.get());
            benchmark::DoNotOptimize(results);
        }
        ++runs;
    }
    state.SetItemsProcessed(std::int64_t(runs * c.instructions.size()));
    state.counters["words"] = double(c.instructions.size());
    state.counters["nodes_per_insn"] = c.nodesPerInstruction;
}

void BM_UnicornARM64(benchmark::State &state) {
    const Corpus &c = arm64Corpus();
    if (!c.problem.empty()) {
        state.SkipWithError(c.problem.c_str());
        return;
    }
    UnicornRunner runner(Isa::AArch64);
    const ByteMemory memory;
    for (auto _ : state) {
        for (std::size_t i = 0; i < c.instructions.size(); ++i) {
            StepResult r = runner.step(codeAddress, c.bytes[i], c.states[i], memory);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * c.instructions.size()));
}

// create alone: the register cache and one processor object per registered kind.
void BM_CreateDispatcherARM64(benchmark::State &state) {
    SE::ResultMap results;
    BS::RiscOperatorsPtr ops = freshOperators(results, codeAddress);
    IS::DispatcherARM64Ptr prototype = IS::DispatcherARM64::instance(ops);
    for (auto _ : state) {
        BS::DispatcherPtr d = prototype->create(ops);
        benchmark::DoNotOptimize(d);
    }
}

BENCHMARK(BM_DispatcherARM64);
BENCHMARK(BM_UnicornARM64);
BENCHMARK(BM_CreateDispatcherARM64);

} // namespace

BENCHMARK_MAIN();
