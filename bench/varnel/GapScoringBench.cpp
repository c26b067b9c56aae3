// Function-entry candidates scored per second over the C library's whole .text taken as one gap
// (every offset a candidate, decodings cached as gap parsing keeps them), beside capstone
// decoding, with operand detail, at every offset of the same bytes.
#include "CFG.h"
#include "Parser.h"
#include "ProbabilisticParser.h"

#include <benchmark/benchmark.h>
#include <capstone/capstone.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Travex;
using namespace Travex::Varnel;

namespace {

struct Library {
    std::unique_ptr<CodeSource> source;
    // Borrowed from the region list of source, so use it only while source lives; moving the
    // struct moves the owning pointer but leaves the region where it is.
    CodeRegion *text = nullptr;
};

const Library &library() {
    // Runs once, on the first call from either benchmark, so both walk the same bytes and later
    // calls cost no loading.
    static const Library lib = [] {
        Library l;
        std::string error;
        l.source = CodeSource::fromElf("/lib/x86_64-linux-gnu/libc.so.6", error);
        if (l.source)
            for (CodeRegion *r : l.source->regions())
                if (r->name() == ".text")
                    l.text = r;
        // Covers both a file that did not load and one without a .text region; the process exits
        // here, so callers can use text without a null check.
        if (!l.text) {
            std::fprintf(stderr, "no .text of the C library to score: %s\n", error.c_str());
            std::exit(1);
        }
        return l;
    }();
    return lib;
}

void BM_ScoreEveryOffset(benchmark::State &state) {
    const Library &lib = library();
    CodeObject obj(lib.source.get());
    Parser parser(obj);
    std::size_t accepted = 0;
    for (auto _ : state) {
        // Built anew inside the timed loop, so nothing the calculator holds carries over from one
        // pass to the next, and its construction is part of the measured time.
        hd::ProbabilityCalculator calc(lib.text, lib.source.get(), &parser, "64-bit");
        accepted = 0;
        for (Address a = lib.text->low(); a < lib.text->high(); ++a) {
            // Scoring comes first, because isFEP is then asked about the same address. The count
            // restarts with each pass, so the reported figure is that of one pass.
            calc.calcProbByMatchingIdioms(a);
            accepted += calc.isFEP(a);
        }
    }
    state.counters["candidates/s"] =
        benchmark::Counter(double(state.iterations() * lib.text->codeLength()), benchmark::Counter::kIsRate);
    state.counters["accepted"] = double(accepted);
}
BENCHMARK(BM_ScoreEveryOffset)->Unit(benchmark::kMillisecond);

// The peer: one capstone decoding with operand detail at every offset.
void BM_CapstoneEveryOffset(benchmark::State &state) {
    const Library &lib = library();
    csh cs;
    if (cs_open(CS_ARCH_X86, CS_MODE_64, &cs) != CS_ERR_OK) {
        state.SkipWithError("capstone does not open");
        return;
    }
    // Must precede cs_malloc, which allocates the detail buffer only if the option is already on.
    cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
    cs_insn *insn = cs_malloc(cs);
    std::size_t decoded = 0;
    for (auto _ : state) {
        decoded = 0;
        for (Address a = lib.text->low(); a < lib.text->high(); ++a) {
            const uint8_t *code = lib.text->instructionBytes(a);
            // An x86 instruction has at most 15 bytes, and near the end the limit shrinks to what
            // is left: 3 bytes before high() gives 3. cs_disasm_iter advances code, size and at
            // when it succeeds, so each offset needs fresh copies.
            std::size_t size = std::min<std::size_t>(15, lib.text->high() - a);
            uint64_t at = a;
            decoded += cs_disasm_iter(cs, &code, &size, &at, insn);
        }
    }
    cs_free(insn, 1);
    cs_close(&cs);
    state.counters["offsets/s"] =
        benchmark::Counter(double(state.iterations() * library().text->codeLength()), benchmark::Counter::kIsRate);
    state.counters["decoded"] = double(decoded);
}
BENCHMARK(BM_CapstoneEveryOffset)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
