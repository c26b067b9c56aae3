// Instruction lengths over the code of the C library: the x86 decoder and the reference
// decoder, each walking the same bytes instruction by instruction.

#include <benchmark/benchmark.h>
#include <Zydis/Zydis.h>

#include <cstring>
#include <vector>

#include "X86Comparison.h"
#include "arch-x86.h"

namespace {

// Read once, on the first call. Both benchmarks call this before their timed loops, so loading the
// file is not timed.
const std::vector<uint8_t>& code() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> all;
        for (const char* path : {"/lib/x86_64-linux-gnu/libc.so.6", "/bin/ls"}) {
            for (const auto& cs : X86Comparison::executableSections(path))
                if (cs.name == ".text")
                    all.insert(all.end(), cs.bytes.begin(), cs.bytes.end());
            // /bin/ls is read only when the C library gave no .text bytes; the two are not mixed.
            if (!all.empty())
                break;
        }
        // A decode may start at the last real byte and still read a whole window, so zero bytes
        // are appended. Both sweeps take this padding off again for their end; with no .text
        // found, end is 0 and they decode nothing.
        all.resize(all.size() + NS_x86::maxInstructionLength); // room for the last window
        return all;
    }();
    return bytes;
}

void ours(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = code();
    size_t end = bytes.size() - NS_x86::maxInstructionLength;
    size_t instructions = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < end;) {
            NS_x86::ia32_instruction insn;
            NS_x86::ia32_decode(0, bytes.data() + at, insn, true);
            // With no table entry there is no length to step by, so the sweep moves on one byte.
            // The failed attempt still counts as an instruction, as in reference.
            at += insn.entry ? insn.size : 1;
            ++instructions;
        }
    }
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

void reference(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = code();
    size_t end = bytes.size() - NS_x86::maxInstructionLength;
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    size_t instructions = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < end;) {
            ZydisDecodedInstruction insn;
            ZydisDecoderContext context;
            // Passing end - at keeps the padding out of reach: an instruction cut off by the end
            // of the code fails here and is stepped over byte by byte.
            bool ok = ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(
                &decoder, &context, bytes.data() + at, end - at, &insn));
            at += ok ? insn.length : 1;
            ++instructions;
        }
    }
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

BENCHMARK(ours)->Unit(benchmark::kMillisecond);
BENCHMARK(reference)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
