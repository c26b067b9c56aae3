// Instructions per second of a linear sweep over the C library's .text held in memory, level by
// level: the table-driven decoder alone; the front end with operands only described, with their
// trees built, with the registers read and written found by a visitor over the trees; AT&T text
// with and without the operands asked first; and two other decoders at the same levels of
// detail over the same bytes.
#include "BinaryFunction.h"
#include "Dereference.h"
#include "ElfText.h"
#include "Immediate.h"
#include "InstructionDecoder.h"
#include "Register.h"
#include "arch-x86.h"

#include <Zydis/Zydis.h>
#include <benchmark/benchmark.h>
#include <capstone/capstone.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

/** Sweeps the front end over the bytes, handing each instruction to each, and reports. */
template <class Each> void sweepFrontEnd(benchmark::State &state, Each each) {
    const std::vector<unsigned char> &bytes = code().bytes;
    std::size_t instructions = 0;
    for (auto _ : state) {
        InstructionDecoder d(bytes.data(), bytes.size(), Arch_x86_64);
        for (Instruction i = d.decode(); i.size() > 0; i = d.decode()) {
            each(i);
            ++instructions;
        }
    }
    report(state, instructions);
}

void frontEndDescribed(benchmark::State &state) {
    sweepFrontEnd(state, [](const Instruction &i) { benchmark::DoNotOptimize(i.getOperation().getID()); });
}

void frontEnd(benchmark::State &state) {
    sweepFrontEnd(state, [](const Instruction &i) { benchmark::DoNotOptimize(i.operands().data()); });
}

// Collects the registers of a tree, as an analysis that wants the registers an instruction
// reads and writes walks its operands, and whether the tree is a memory access: the visitor
// reaches the root last, so the last node it saw tells.
class RegisterCollector : public Visitor {
public:
    MachRegister regs[16];
    unsigned n = 0;
    bool memory = false;
    void visit(BinaryFunction *) override { memory = false; }
    void visit(Immediate *) override { memory = false; }
    void visit(Dereference *) override { memory = true; }
    void visit(RegisterAST *r) override {
        memory = false;
        if (n < 16)
            regs[n++] = r->getID();
    }
};

void frontEndRegisters(benchmark::State &state) {
    std::size_t reads = 0, writes = 0;
    sweepFrontEnd(state, [&](const Instruction &i) {
        for (const Operand &o : i.operands()) {
            RegisterCollector c;
            o.getValue()->apply(&c);
            // A memory operand's address registers are read whatever it does with memory.
            reads += c.memory || o.isRead() ? c.n : 0;
            writes += !c.memory && o.isWritten() ? c.n : 0;
        }
    });
    benchmark::DoNotOptimize(reads + writes);
}

void frontEndWithText(benchmark::State &state) {
    std::size_t chars = 0;
    sweepFrontEnd(state, [&](const Instruction &i) { chars += i.format().size(); });
    benchmark::DoNotOptimize(chars);
}

void frontEndTextAfterOperands(benchmark::State &state) {
    std::size_t chars = 0;
    sweepFrontEnd(state, [&](const Instruction &i) {
        benchmark::DoNotOptimize(i.operands().data());
        chars += i.format().size();
    });
    benchmark::DoNotOptimize(chars);
}

void zydisDecode(benchmark::State &state) {
    const std::vector<unsigned char> &bytes = code().bytes;
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    std::size_t instructions = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size(); ++instructions) {
            ZydisDecodedInstruction insn;
            ZydisDecoderContext context;
            const bool ok = ZYAN_SUCCESS(
                ZydisDecoderDecodeInstruction(&decoder, &context, bytes.data() + at, bytes.size() - at, &insn));
            at += ok ? insn.length : 1;
        }
    }
    report(state, instructions);
}

/** Sweeps zydis' full decode over the bytes, handing each instruction and its operands to
 *  each, and reports. */
template <class Each> void sweepZydisFull(benchmark::State &state, Each each) {
    const std::vector<unsigned char> &bytes = code().bytes;
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    std::size_t instructions = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size(); ++instructions) {
            ZydisDecodedInstruction insn;
            ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
            if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, bytes.data() + at, bytes.size() - at, &insn, operands))) {
                ++at;
                continue;
            }
            each(insn, operands);
            at += insn.length;
        }
    }
    report(state, instructions);
}

void zydisWithOperands(benchmark::State &state) {
    sweepZydisFull(state, [](const ZydisDecodedInstruction &, const ZydisDecodedOperand *operands) {
        benchmark::DoNotOptimize(operands[0].type);
    });
}

// Full decode, then the registers read and written of each operand.
void zydisRegisters(benchmark::State &state) {
    std::size_t reads = 0, writes = 0;
    sweepZydisFull(state, [&](const ZydisDecodedInstruction &insn, const ZydisDecodedOperand *operands) {
        for (unsigned k = 0; k < insn.operand_count; ++k) {
            const ZydisDecodedOperand &o = operands[k];
            if (o.type == ZYDIS_OPERAND_TYPE_REGISTER) {
                reads += (o.actions & ZYDIS_OPERAND_ACTION_MASK_READ) ? 1 : 0;
                writes += (o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) ? 1 : 0;
            } else if (o.type == ZYDIS_OPERAND_TYPE_MEMORY) {
                reads += (o.mem.base != ZYDIS_REGISTER_NONE) + (o.mem.index != ZYDIS_REGISTER_NONE);
            }
        }
    });
    benchmark::DoNotOptimize(reads + writes);
}

// Full decode and AT&T text.
void zydisText(benchmark::State &state) {
    ZydisFormatter formatter;
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_ATT);
    std::size_t chars = 0;
    char text[256];
    sweepZydisFull(state, [&](const ZydisDecodedInstruction &insn, const ZydisDecodedOperand *operands) {
        if (ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&formatter, &insn, operands, insn.operand_count_visible,
                                                         text, sizeof text, ZYDIS_RUNTIME_ADDRESS_NONE, nullptr)))
            chars += std::strlen(text);
    });
    benchmark::DoNotOptimize(chars);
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
BENCHMARK(frontEndDescribed)->Unit(benchmark::kMillisecond);
BENCHMARK(frontEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(frontEndRegisters)->Unit(benchmark::kMillisecond);
BENCHMARK(frontEndWithText)->Unit(benchmark::kMillisecond);
BENCHMARK(frontEndTextAfterOperands)->Unit(benchmark::kMillisecond);
BENCHMARK(zydisDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(zydisWithOperands)->Unit(benchmark::kMillisecond);
BENCHMARK(zydisRegisters)->Unit(benchmark::kMillisecond);
BENCHMARK(zydisText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(capstone, detailOff, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(capstone, detailOn, true)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
