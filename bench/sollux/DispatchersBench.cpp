// The architecture dispatchers beside unicorn, in one run: instructions per second through
// processInstruction with the symbolic-evaluation operators and a fresh state per instruction,
// and unicorn stepping the same words one at a time from the same machine states. The words
// come from a committed assembler text of typical function bodies per architecture (assembled
// by llvm-mc when the benchmark starts), kept where the dispatcher has a processor for their
// kind. The ratio rows time both over the same corpus within each iteration and report the
// dispatcher's rate over unicorn's. Also: the tree nodes each instruction writes, and the cost
// of making a dispatcher with its processors.
#include "Arm64IRBuilder.h"
#include "Assembler.h"
#include "PowerpcIRBuilder.h"
#include "PowerpcMachine.h"
#include "RecordingState.h"
#include "UnicornRunner.h"

#include "omber/semantics/DispatcherARM64.h"
#include "omber/semantics/DispatcherPowerpc.h"
#include "omber/semantics/InstructionEnumsPowerpc.h"
#include "omber/semantics/SymEvalSemantics.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#if !defined(TRAVEX_DISPATCHERS_CORPUS_ARM64) || !defined(TRAVEX_DISPATCHERS_CORPUS_POWERPC)
#error "the build names the corpora"
#endif

namespace {

namespace IS = omber::BinaryAnalysis::InstructionSemantics2;
namespace BS = IS::BaseSemantics;
namespace SE = IS::SymEvalSemantics;
using namespace SemanticsHarness;
using namespace omber::BinaryAnalysis;

const std::uint64_t arm64Address = 0x10000;
// The middle of the PowerPC code page, so that the corpus's short branches land on it.
const std::uint64_t powerpcAddress = 0x10800;

template <class Insn> struct Corpus {
    std::vector<std::unique_ptr<Insn>> instructions;
    std::vector<std::vector<std::uint8_t>> bytes; // what unicorn steps for each
    std::vector<RegisterFile> states; // one machine state per word, shared by both sides
    ByteMemory memory;                // the data pages unicorn's loads and stores reach
    double nodesPerInstruction = 0;   // distinct tree nodes of the values each one writes
    std::size_t kinds = 0;            // distinct instruction kinds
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

// The nodes the written values of @p insn hold, the instruction pointer's included.
template <class Dispatcher, class Insn>
std::size_t writtenNodes(Insn *insn, Travex::Architecture arch) {
    RecordingStatePtr recorded;
    auto d = Dispatcher::instance(RecordingState::operators(insn->get_address(), arch, &recorded));
    d->processInstruction(insn);
    std::unordered_set<const Travex::AST *> seen;
    std::size_t n = 0;
    for (const Access &a : recorded->accesses())
        if (a.kind == Access::RegisterWrite || a.kind == Access::MemoryWrite)
            n += treeNodes(a.value, seen);
    return n;
}

// A fresh symbolic-evaluation state at @p address over @p results and its operators.
BS::RiscOperatorsPtr freshOperators(SE::ResultMap &results, std::uint64_t address,
                                    Travex::Architecture arch) {
    BS::SValuePtr proto = SE::SValue::instance(64, 0);
    BS::RegisterStatePtr registers =
        arch == Travex::Arch_aarch64
            ? SE::RegisterStateASTARM64::instance(proto, RegisterDictionary::dictionary_armv8())
            : SE::RegisterStateASTPPC32::instance(proto, RegisterDictionary::dictionary_powerpc());
    SE::StateASTPtr st =
        SE::StateAST::instance(results, address, arch, Travex::Brennac::Instruction(), registers,
                               SE::MemoryStateAST::instance(proto, proto));
    return SE::RiscOperatorsAST::instance(st);
}

// The corpus's lines, comments left out, assembled; false with the problem set.
template <class Insn>
bool assembleCorpus(const char *path, Isa isa, std::vector<std::vector<std::uint8_t>> &encodings,
                    Corpus<Insn> &c) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.compare(0, 2, "//") != 0)
            lines.push_back(line);
    if (lines.empty()) {
        c.problem = std::string("no corpus at ") + path;
        return false;
    }
    return assemble(isa, lines, encodings, &c.problem);
}

// The corpus at @p path assembled, keeping the words that @p build makes an instruction of
// whose kind has a processor; false with the problem set.
template <class Dispatcher, class Insn, class Build>
bool readCorpus(Corpus<Insn> &c, const char *path, Isa isa, std::uint64_t address,
                Travex::Architecture arch, const Build &build) {
    std::vector<std::vector<std::uint8_t>> encodings;
    if (!assembleCorpus(path, isa, encodings, c))
        return false;
    SE::ResultMap results;
    auto d = Dispatcher::instance(freshOperators(results, address, arch));
    for (const std::vector<std::uint8_t> &e : encodings) {
        std::unique_ptr<Insn> insn = build(e);
        if (!insn || !d->iproc_get(insn->get_kind()))
            continue;
        c.instructions.push_back(std::move(insn));
        c.bytes.push_back(e);
    }
    return true;
}

template <class Dispatcher, class Insn>
void finish(Corpus<Insn> &c, Travex::Architecture arch) {
    if (c.instructions.empty()) {
        c.problem = "no word of the corpus has a processor";
        return;
    }
    std::set<int> kinds;
    for (const std::unique_ptr<Insn> &insn : c.instructions) {
        kinds.insert(insn->get_kind());
        c.nodesPerInstruction += double(writtenNodes<Dispatcher>(insn.get(), arch));
    }
    c.kinds = kinds.size();
    c.nodesPerInstruction /= double(c.instructions.size());
}

const Corpus<QvAsmArmv8Instruction> &arm64Corpus() {
    static const Corpus<QvAsmArmv8Instruction> corpus = [] {
        Corpus<QvAsmArmv8Instruction> c;
        if (!readCorpus<IS::DispatcherARM64>(
                c, TRAVEX_DISPATCHERS_CORPUS_ARM64, Isa::AArch64, arm64Address,
                Travex::Arch_aarch64, [](const std::vector<std::uint8_t> &e) {
                    return buildArm64(wordOf(Isa::AArch64, e), arm64Address);
                }))
            return c;
        std::mt19937_64 rng(34);
        for (std::size_t i = 0; i < c.instructions.size(); ++i)
            c.states.push_back(randomRegisters(Isa::AArch64, rng));
        finish<IS::DispatcherARM64>(c, Travex::Arch_aarch64);
        return c;
    }();
    return corpus;
}

QvAsmExpression *gpr(unsigned n) {
    return QvAsmBuild::reg(RegisterDescriptor(powerpc_regclass_gpr, n, 0, 32));
}

// The PowerPC corpus: its words, then the kinds no 32-bit word carries, each given as the
// instruction the processor reads beside a word unicorn runs in its place: the five register
// move kinds without a mnemonic of their own as "mr 3, 4", the three 64-bit rotate kinds (a
// 32-bit rotate here) as "rotlwi 3, 4, 2". The states keep the general registers small (below
// 0x400) and r1 at 0x2800, LR and CTR on the code page, so that every access and branch lands
// on the pages mapped at 0 and 0x2000 or on the code page.
const Corpus<QvAsmPowerpcInstruction> &powerpcCorpus() {
    static const Corpus<QvAsmPowerpcInstruction> corpus = [] {
        Corpus<QvAsmPowerpcInstruction> c;
        if (!readCorpus<IS::DispatcherPowerpc>(
                c, TRAVEX_DISPATCHERS_CORPUS_POWERPC, Isa::PowerPC32, powerpcAddress,
                Travex::Arch_ppc32, [](const std::vector<std::uint8_t> &e) {
                    return buildPowerpc(wordOf(Isa::PowerPC32, e), powerpcAddress);
                }))
            return c;
        const std::vector<std::uint8_t> move =
            bytesOf(Isa::PowerPC32, assembleWord(Isa::PowerPC32, "mr 3, 4"));
        const std::vector<std::uint8_t> rotate =
            bytesOf(Isa::PowerPC32, assembleWord(Isa::PowerPC32, "rotlwi 3, 4, 2"));
        for (int kind : {int(powerpc_move_97), int(powerpc_move_125), int(powerpc_move_245),
                         int(powerpc_move_271), int(powerpc_move_273)}) {
            c.instructions.emplace_back(
                new QvAsmPowerpcInstruction(powerpcAddress, kind, move, {gpr(3), gpr(4)}));
            c.bytes.push_back(move);
        }
        for (int kind : {int(powerpc_rldicr_343), int(powerpc_rldicr_345), int(powerpc_rldicr_347)}) {
            c.instructions.emplace_back(new QvAsmPowerpcInstruction(
                powerpcAddress, kind, rotate,
                {gpr(3), gpr(4), QvAsmBuild::integer(2, 32), QvAsmBuild::integer(61, 32)}));
            c.bytes.push_back(rotate);
        }

        std::mt19937_64 rng(34);
        for (std::size_t i = 0; i < c.instructions.size(); ++i) {
            PowerpcState s = randomPowerpcState(rng);
            for (std::uint32_t &g : s.gpr)
                g = std::uint32_t(rng() % 0x100) * 4;
            s.gpr[1] = 0x2800;
            s.lr = std::uint32_t(powerpcAddress + 0x100);
            s.ctr = std::uint32_t(powerpcAddress + 0x200);
            c.states.push_back(registerFile(s));
        }
        c.memory = ByteMemory(true);
        for (std::uint64_t base : {0x0000u, 0x2000u}) {
            Page page{base, std::vector<std::uint8_t>(0x1000)};
            for (std::size_t i = 0; i < page.bytes.size(); ++i)
                page.bytes[i] = std::uint8_t(i * 37 + 11);
            c.memory.addPage(page);
        }
        // Every word must run on the peer, or the peer's rows would time its error path.
        UnicornRunner runner(Isa::PowerPC32);
        runner.catchInterrupts(true);
        for (std::size_t i = 0; i < c.instructions.size(); ++i) {
            StepResult r = runner.step(powerpcAddress, c.bytes[i], c.states[i], c.memory);
            if (!r.ok) {
                c.problem =
                    "unicorn cannot run " + powerpcText(c.instructions[i].get()) + ": " + r.error;
                return c;
            }
        }
        finish<IS::DispatcherPowerpc>(c, Travex::Arch_ppc32);
        return c;
    }();
    return corpus;
}

// The corpus once through processInstruction, a fresh state and dispatcher per instruction.
template <class Dispatcher, class Insn>
void dispatchCorpus(const Corpus<Insn> &c, Travex::Architecture arch) {
    for (const std::unique_ptr<Insn> &insn : c.instructions) {
        SE::ResultMap results;
        auto d = Dispatcher::instance(freshOperators(results, insn->get_address(), arch));
        d->processInstruction(insn.get());
        benchmark::DoNotOptimize(results);
    }
}

// The corpus once on unicorn, one step per word from its state.
template <class Insn> void stepCorpus(UnicornRunner &runner, const Corpus<Insn> &c) {
    for (std::size_t i = 0; i < c.instructions.size(); ++i) {
        StepResult r = runner.step(c.instructions[i]->get_address(), c.bytes[i], c.states[i], c.memory);
        benchmark::DoNotOptimize(r);
    }
}

template <class Dispatcher, class Insn>
void runDispatcher(benchmark::State &state, const Corpus<Insn> &c, Travex::Architecture arch) {
    if (!c.problem.empty()) {
        state.SkipWithError(c.problem.c_str());
        return;
    }
    for (auto _ : state)
        dispatchCorpus<Dispatcher>(c, arch);
    state.SetItemsProcessed(std::int64_t(state.iterations() * c.instructions.size()));
    state.counters["words"] = double(c.instructions.size());
    state.counters["kinds"] = double(c.kinds);
    state.counters["nodes_per_insn"] = c.nodesPerInstruction;
}

template <class Insn>
void runUnicorn(benchmark::State &state, const Corpus<Insn> &c, Isa isa) {
    if (!c.problem.empty()) {
        state.SkipWithError(c.problem.c_str());
        return;
    }
    UnicornRunner runner(isa);
    runner.catchInterrupts(true);
    for (auto _ : state)
        stepCorpus(runner, c);
    state.SetItemsProcessed(std::int64_t(state.iterations() * c.instructions.size()));
}

// The ratio in one row: each iteration runs the corpus through the dispatcher and then on
// unicorn, each timed on its own, so that both see the same load. Reported: the instructions
// per second of each and the dispatcher's rate over unicorn's (above 1: the dispatcher is
// faster).
template <class Dispatcher, class Insn>
void runRatio(benchmark::State &state, const Corpus<Insn> &c, Travex::Architecture arch, Isa isa) {
    if (!c.problem.empty()) {
        state.SkipWithError(c.problem.c_str());
        return;
    }
    UnicornRunner runner(isa);
    runner.catchInterrupts(true);
    typedef std::chrono::steady_clock Clock;
    double dispatcherSeconds = 0, unicornSeconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        dispatchCorpus<Dispatcher>(c, arch);
        const Clock::time_point middle = Clock::now();
        stepCorpus(runner, c);
        dispatcherSeconds += std::chrono::duration<double>(middle - start).count();
        unicornSeconds += std::chrono::duration<double>(Clock::now() - middle).count();
    }
    const double n = double(state.iterations() * c.instructions.size());
    state.counters["dispatcher_insn_per_s"] = n / dispatcherSeconds;
    state.counters["unicorn_insn_per_s"] = n / unicornSeconds;
    state.counters["dispatcher_over_unicorn"] = unicornSeconds / dispatcherSeconds;
    state.counters["nodes_per_insn"] = c.nodesPerInstruction;
}

// create alone: the register cache and one processor object per registered kind.
template <class Dispatcher>
void runCreate(benchmark::State &state, std::uint64_t address, Travex::Architecture arch) {
    SE::ResultMap results;
    BS::RiscOperatorsPtr ops = freshOperators(results, address, arch);
    auto prototype = Dispatcher::instance(ops);
    for (auto _ : state) {
        BS::DispatcherPtr d = prototype->create(ops);
        benchmark::DoNotOptimize(d);
    }
    // The processor objects each create makes: the keys with a processor.
    std::size_t processors = 0;
    for (int key = 0; key < 4096; ++key)
        processors += prototype->iproc_get(key) != nullptr;
    state.counters["processors"] = double(processors);
}

void BM_DispatcherARM64(benchmark::State &state) {
    runDispatcher<IS::DispatcherARM64>(state, arm64Corpus(), Travex::Arch_aarch64);
}
void BM_UnicornARM64(benchmark::State &state) { runUnicorn(state, arm64Corpus(), Isa::AArch64); }
void BM_RatioARM64(benchmark::State &state) {
    runRatio<IS::DispatcherARM64>(state, arm64Corpus(), Travex::Arch_aarch64, Isa::AArch64);
}
void BM_CreateDispatcherARM64(benchmark::State &state) {
    runCreate<IS::DispatcherARM64>(state, arm64Address, Travex::Arch_aarch64);
}
void BM_DispatcherPowerpc(benchmark::State &state) {
    runDispatcher<IS::DispatcherPowerpc>(state, powerpcCorpus(), Travex::Arch_ppc32);
}
void BM_UnicornPowerpc(benchmark::State &state) {
    runUnicorn(state, powerpcCorpus(), Isa::PowerPC32);
}
void BM_RatioPowerpc(benchmark::State &state) {
    runRatio<IS::DispatcherPowerpc>(state, powerpcCorpus(), Travex::Arch_ppc32, Isa::PowerPC32);
}
void BM_CreateDispatcherPowerpc(benchmark::State &state) {
    runCreate<IS::DispatcherPowerpc>(state, powerpcAddress, Travex::Arch_ppc32);
}

BENCHMARK(BM_DispatcherARM64);
BENCHMARK(BM_UnicornARM64);
BENCHMARK(BM_RatioARM64);
BENCHMARK(BM_CreateDispatcherARM64);
BENCHMARK(BM_DispatcherPowerpc);
BENCHMARK(BM_UnicornPowerpc);
BENCHMARK(BM_RatioPowerpc);
BENCHMARK(BM_CreateDispatcherPowerpc);

} // namespace

BENCHMARK_MAIN();
