// Instructions per second of a linear sweep over the C library's .text held in memory:
// the table-driven decoder alone, the front end building instructions with operands, the
// front end with AT&T text, and two other decoders (each without and with operand detail) over
// the same bytes.
#include "ElfText.h"
#include "InstructionDecoder.h"
#include "arch-x86.h"

#include <Zydis/Zydis.h>
#include <benchmark/benchmark.h>
#include <capstone/capstone.h>

#include <cstdio>
#include <cstdlib>

using namespace Travex;
using namespace Travex::Brennac;

namespace {

const Travex::ElfText &code() {
    static const Travex::ElfText text = [] {
        Travex::ElfText t;
        for (const char *path : {"/lib/x86_64-linux-gnu/libc.so.6", "/proc/self/exe"}) {
            t = Travex::ElfText();
            if (Travex::readElfSection(path, ".text", t).empty() && t.arch == Arch_x86_64)
                break;
        }
        if (t.bytes.empty()) {
            std::fprintf(stderr, "no x86-64 .text to decode\n");
            std::exit(1);
        }
        return t;
    }();
    return text;
}

void report(benchmark::State &state, std::size_t instructions) {
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

void tableDecoder(benchmark::State &state) {
    const std::vector<unsigned char> &bytes = code().bytes;
    // The decoder reads up to 15 bytes wherever it starts: stop where fewer are left.
    const std::size_t end = bytes.size() - NS_x86::maxInstructionLength;
    std::size_t instructions = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < end; ++instructions) {
            NS_x86::ia32_instruction insn;
            NS_x86::ia32_decode(0, bytes.data() + at, insn, true);
            at += insn.entry && insn.size ? insn.size : 1;
        }
    }
    report(state, instructions);
}

void frontEnd(benchmark::State &state) {
    const std::vector<unsigned char> &bytes = code().bytes;
    std::size_t instructions = 0;
    for (auto _ : state) {
        InstructionDecoder d(bytes.data(), bytes.size(), Arch_x86_64);
        for (Instruction i = d.decode(); i.size() > 0; i = d.decode()) {
            benchmark::DoNotOptimize(i.operands().data());
            ++instructions;
        }
    }
    report(state, instructions);
}

void frontEndWithText(benchmark::State &state) {
    const std::vector<unsigned char> &bytes = code().bytes;
    std::size_t instructions = 0, chars = 0;
    for (auto _ : state) {
        InstructionDecoder d(bytes.data(), bytes.size(), Arch_x86_64);
        for (Instruction i = d.decode(); i.size() > 0; i = d.decode()) {
            chars += i.format().size();
            ++instructions;
        }
    }
    benchmark::DoNotOptimize(chars);
    report(state, instructions);
}

void zydis(benchmark::State &state, bool withOperands) {
    const std::vector<unsigned char> &bytes = code().bytes;
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    std::size_t instructions = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size(); ++instructions) {
            ZydisDecodedInstruction insn;
            bool ok;
            if (withOperands) {
                ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
                ok = ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, bytes.data() + at, bytes.size() - at, &insn, operands));
                benchmark::DoNotOptimize(operands[0].type);
            } else {
                ZydisDecoderContext context;
                ok = ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, &context, bytes.data() + at,
                                                                bytes.size() - at, &insn));
            }
            at += ok ? insn.length : 1;
        }
    }
    report(state, instructions);
}

void capstone(benchmark::State &state, bool detail) {
    const std::vector<unsigned char> &bytes = code().bytes;
    csh handle;
    if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) {
        state.SkipWithError("capstone cannot open x86-64");
        return;
    }
    cs_option(handle, CS_OPT_DETAIL, detail ? CS_OPT_ON : CS_OPT_OFF);
    cs_insn *insn = cs_malloc(handle);
    std::size_t instructions = 0;
    for (auto _ : state) {
        const std::uint8_t *at = bytes.data();
        std::size_t left = bytes.size();
        std::uint64_t addr = code().address;
        while (left > 0) {
            if (!cs_disasm_iter(handle, &at, &left, &addr, insn)) {
                ++at, --left, ++addr; // step over what it cannot decode
            }
            ++instructions;
        }
    }
    cs_free(insn, 1);
    cs_close(&handle);
    report(state, instructions);
}

BENCHMARK(tableDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(frontEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(frontEndWithText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(zydis, decode, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(zydis, withOperands, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(capstone, detailOff, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(capstone, detailOn, true)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
