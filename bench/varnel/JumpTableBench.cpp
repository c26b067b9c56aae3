// The jump-table analysis of one indirect jump, over gcc's cc1, beside capstone decoding the bytes
// of the function that holds the jump, in the same run. cc1 is parsed once (seeded, as it is
// stripped, from the starts of its frame descriptions); every eighth of its indirect jumps is
// analysed again in each iteration, each call timed on its own. Reported per jump: median and
// maximum of both, and the ratio of the medians.
#include "IndirectAnalyzer.h"
#include "Parser.h"
#include "support/FrameStarts.h"
#include "support/ObjdumpListing.h"

#include <benchmark/benchmark.h>
#include <capstone/capstone.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace Travex;

namespace {

// One measured indirect jump. func and block point into the parsed program, so a Jump must not
// outlive the Program that holds it.
struct Jump {
    Varnel::Function *func;
    Varnel::Block *block;
    std::vector<Varnel::FuncExtent> extents; // the function's address ranges
};

// Parses cc1 once and keeps the sampled jumps. If the file does not load, the constructor returns
// early with source, obj and parser null and jumps empty, which is why both benchmarks test source
// and jumps before anything else.
struct Program {
    Program() {
        std::string path;
        Testing::readCommand("gcc -print-prog-name=cc1", path);
        // The command's output ends in a newline, which would otherwise become part of the file
        // name.
        while (!path.empty() && path.back() == '\n')
            path.pop_back();
        std::string error;
        source = Varnel::CodeSource::fromElf(path, error);
        if (!source)
            return;
        // The hints have to be in the source before parse() runs, since they are its starting
        // points in a stripped binary.
        for (Address a : Testing::frameStarts(path))
            source->addHint(a, "");
        obj.reset(new Varnel::CodeObject(source.get()));
        parser.reset(new Varnel::Parser(*obj));
        parser->parse();
        parser->finalize();
        unsigned seen = 0;
        for (Varnel::Function *f : obj->funcs()) {
            std::vector<Varnel::FuncExtent> ext = f->extents();
            if (ext.empty())
                continue;
            for (Varnel::Block *b : f->blocks()) {
                std::map<Address, Brennac::Instruction> insns;
                b->getInsns(insns);
                auto last = insns.find(b->last());
                Address t;
                // A block qualifies when its last instruction is a jmp for which relativeTarget
                // finds no target. Direct jumps, and blocks that end in anything else, are passed
                // over.
                if (last == insns.end() || last->second.getOperation().getID() != e_jmp ||
                    last->second.relativeTarget(last->second.getOperand(0), b->last(), t))
                    continue;
                // Counts every qualifying jump but keeps numbers 0, 8, 16 and so on, so 20
                // qualifying jumps leave 3 to measure.
                if (seen++ % 8 == 0)
                    jumps.push_back(Jump{f, b, ext});
            }
        }
    }
    // The order of these members matters: obj points to source and parser refers to obj, and
    // destruction in reverse order takes parser down first and source last.
    std::unique_ptr<Varnel::CodeSource> source;
    std::unique_ptr<Varnel::CodeObject> obj;
    std::unique_ptr<Varnel::Parser> parser;
    std::vector<Jump> jumps;
};

const Program &program() {
    static const Program p;
    return p;
}

// Takes its argument by value because sorting would disturb the caller's list. An even count
// yields the upper of the two middle values: 1, 2, 3, 10 gives index 2, which is 3. An empty list
// gives 0.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Microseconds per jump from the latest run of each benchmark, kept here so that report() can
// relate the two.
std::vector<double> analysisTimes, decodeTimes;

void report(benchmark::State &state, const std::vector<double> &times) {
    state.counters["jumps"] = double(program().jumps.size());
    state.counters["median_us"] = median(times);
    state.counters["max_us"] = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    // The ratio needs both lists. The analysis benchmark is registered first, so on its first run
    // the decode list is still empty and the ratio first shows with the decode benchmark.
    if (!analysisTimes.empty() && !decodeTimes.empty())
        state.counters["analysis/decode"] = median(analysisTimes) / median(decodeTimes);
}

void BM_JumpTableAnalysisPerJump(benchmark::State &state) {
    const Program &p = program();
    if (!p.source || p.jumps.empty()) {
        state.SkipWithError("cc1 is not here");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        // Clearing here means the reported figures come from the last iteration alone; with two
        // iterations, the first pass acts as a warm-up.
        times.clear();
        for (const Jump &j : p.jumps) {
            auto start = std::chrono::steady_clock::now();
            // The clock is already running, so building the analyzer counts towards the jump's
            // time, and each call starts with an empty edge list.
            IndirectControlFlowAnalyzer a(j.func, j.block);
            IndirectControlFlowAnalyzer::EdgeList out;
            benchmark::DoNotOptimize(a.NewJumpTableAnalysis(out));
            times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    }
    analysisTimes = times;
    report(state, times);
}
BENCHMARK(BM_JumpTableAnalysisPerJump)->Unit(benchmark::kMillisecond)->Iterations(2);

// The peer: capstone decodes every instruction of the function that holds each jump.
void BM_CapstoneDecodeOfTheJumpsFunction(benchmark::State &state) {
    const Program &p = program();
    csh handle;
    // cs_open comes last in the condition, so it is not reached when there is nothing to measure,
    // and this early return leaves no open handle behind.
    if (!p.source || p.jumps.empty() || cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) {
        state.SkipWithError("cc1 or capstone is not here");
        return;
    }
    cs_insn *insn = cs_malloc(handle);
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        for (const Jump &j : p.jumps) {
            auto start = std::chrono::steady_clock::now();
            std::size_t n = 0;
            for (const Varnel::FuncExtent &e : j.extents) {
                const std::uint8_t *code = p.source->instructionBytes(e.start);
                // An extent without bytes gets size 0 and skips the loop. Otherwise the size is
                // cut to the bytes present: an extent of 0x40 bytes with 0x30 available decodes
                // 0x30.
                std::size_t size = code ? std::min<std::size_t>(e.end - e.start, p.source->bytesAvailable(e.start)) : 0;
                std::uint64_t addr = e.start;
                // Each success moves code, size and addr past the instruction. Decoding of an
                // extent ends at the first bytes capstone rejects, and the rest of that extent is
                // not counted.
                while (size && cs_disasm_iter(handle, &code, &size, &addr, insn))
                    ++n;
            }
            benchmark::DoNotOptimize(n);
            times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    }
    cs_free(insn, 1);
    cs_close(&handle);
    decodeTimes = times;
    report(state, times);
}
BENCHMARK(BM_CapstoneDecodeOfTheJumpsFunction)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
BENCHMARK_MAIN();
