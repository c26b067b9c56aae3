/*
 * Runs one instruction at a time on the Unicorn emulator and returns the registers, memory and
 * interrupts it leaves, and makes random register states to start from. A runner opens its engine
 * once and keeps it, with the pages mapped so far, for later steps. Each step writes code, data
 * and registers, runs, then reads registers and data back. The table from machineRegisters()
 * drives both directions and the random states, so a register added there takes part in all three.
 */
#include "UnicornRunner.h"

#include <unicorn/unicorn.h>

#include <set>

namespace SemanticsHarness {

namespace {

// Each row gives a name, the major and minor number of the register's area, the emulator's id, the
// width in bits and whether the bit order is reversed.
std::vector<MachineRegister> arm64Registers() {
    std::vector<MachineRegister> r;
    static const char *const names[31] = {
        "x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",  "x9",  "x10",
        "x11", "x12", "x13", "x14", "x15", "x16", "x17", "x18", "x19", "x20", "x21",
        "x22", "x23", "x24", "x25", "x26", "x27", "x28", "x29", "x30"};
    // The emulator numbers x0-x28 in a row; x29 and x30 stand apart.
    for (unsigned n = 0; n < 29; ++n)
        r.push_back({names[n], 0, n, UC_ARM64_REG_X0 + int(n), 64, false});
    r.push_back({names[29], 0, 29, UC_ARM64_REG_X29, 64, false});
    r.push_back({names[30], 0, 30, UC_ARM64_REG_X30, 64, false});
    r.push_back({"nzcv", 2, 0, UC_ARM64_REG_NZCV, 32, false});
    r.push_back({"pc", 3, 0, UC_ARM64_REG_PC, 64, false});
    r.push_back({"sp", 4, 0, UC_ARM64_REG_SP, 64, false});
    return r;
}

std::vector<MachineRegister> ppc32Registers() {
    std::vector<MachineRegister> r;
    static const char *const names[32] = {
        "r0",  "r1",  "r2",  "r3",  "r4",  "r5",  "r6",  "r7",  "r8",  "r9",  "r10",
        "r11", "r12", "r13", "r14", "r15", "r16", "r17", "r18", "r19", "r20", "r21",
        "r22", "r23", "r24", "r25", "r26", "r27", "r28", "r29", "r30", "r31"};
    for (unsigned n = 0; n < 32; ++n)
        r.push_back({names[n], 1, n, UC_PPC_REG_0 + int(n), 32, false});
    // The register file numbers the bits of cr from the other end: the emulator's 0x80000000 is 1
    // in the area, so step() reverses cr on the way in and out.
    r.push_back({"cr", 3, 0, UC_PPC_REG_CR, 32, true});
    r.push_back({"xer", 5, 1, UC_PPC_REG_XER, 32, false});
    r.push_back({"lr", 5, 8, UC_PPC_REG_LR, 32, false});
    r.push_back({"ctr", 5, 9, UC_PPC_REG_CTR, 32, false});
    r.push_back({"iar", 9, 0, UC_PPC_REG_PC, 32, false});
    return r;
}

// Bits at width and above are dropped. Within the width the reversal undoes itself, so step() uses
// it both to write and to read.
u128 reverseBits(u128 v, unsigned width) {
    u128 out = 0;
    for (unsigned i = 0; i < width; ++i)
        if ((v >> i) & 1)
            out |= u128(1) << (width - 1 - i);
    return out;
}

// Unicorn maps memory only in whole 4 KB units at aligned addresses.
const std::uint64_t pageSize = 0x1000;

} // namespace

const std::vector<MachineRegister> &machineRegisters(Isa isa) {
    static const std::vector<MachineRegister> arm64 = arm64Registers();
    static const std::vector<MachineRegister> ppc32 = ppc32Registers();
    return isa == Isa::AArch64 ? arm64 : ppc32;
}

// Must name the same areas as the pc and iar rows of the tables above.
RegisterDescriptor instructionPointer(Isa isa) {
    return isa == Isa::AArch64 ? RegisterDescriptor(3, 0, 0, 64) : RegisterDescriptor(9, 0, 0, 32);
}

// Holds what outlives a single step. The hook is given the address of interrupts, so the object
// must not move while the hook is set.
struct UnicornRunner::Engine {
    uc_engine *uc = nullptr;
    uc_err openError = UC_ERR_OK;
    std::set<std::uint64_t> mapped; // page bases
    uc_hook interruptHook = 0;      // 0 while interrupts are not caught
    std::vector<std::uint32_t> interrupts;
};

namespace {

void recordInterrupt(uc_engine *, std::uint32_t number, void *interrupts) {
    static_cast<std::vector<std::uint32_t> *>(interrupts)->push_back(number);
}

} // namespace

// Does nothing when the engine did not open or the state asked for already holds. If adding the
// hook fails, interruptHook stays 0 and a later call tries again.
void UnicornRunner::catchInterrupts(bool on) {
    if (!engine_->uc || on == (engine_->interruptHook != 0))
        return;
    if (on) {
        uc_hook hook = 0;
        // A begin address of 1 above an end of 0 is Unicorn's way to say that the hook covers all
        // addresses.
        if (uc_hook_add(engine_->uc, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(&recordInterrupt),
                        &engine_->interrupts, 1, 0) == UC_ERR_OK)
            engine_->interruptHook = hook;
    } else {
        uc_hook_del(engine_->uc, engine_->interruptHook);
        engine_->interruptHook = 0;
    }
}

// A failed open is only noted here; step() then returns its error text.
UnicornRunner::UnicornRunner(Isa isa) : isa_(isa), engine_(new Engine) {
    if (isa == Isa::AArch64)
        engine_->openError = uc_open(UC_ARCH_ARM64, UC_MODE_ARM, &engine_->uc);
    else
        engine_->openError =
            uc_open(UC_ARCH_PPC, uc_mode(UC_MODE_PPC32 | UC_MODE_BIG_ENDIAN), &engine_->uc);
}

UnicornRunner::~UnicornRunner() {
    if (engine_->uc)
        uc_close(engine_->uc);
    delete engine_;
}

// The first emulator call that fails ends the step with its error text. Since ok is set only at
// the end, a failed step may hold no registers or only some, while its memory is still the input.
StepResult UnicornRunner::step(std::uint64_t address, const std::vector<std::uint8_t> &code,
                               const RegisterFile &registers, const ByteMemory &memory) {
    StepResult result;
    result.memory = ByteMemory(memory.pages(), bigEndian());
    uc_engine *uc = engine_->uc;
    if (engine_->openError != UC_ERR_OK || !uc) {
        result.error = std::string("uc_open: ") + uc_strerror(engine_->openError);
        return result;
    }
    auto fail = [&](const char *what, uc_err e) {
        result.error = std::string(what) + ": " + uc_strerror(e);
        return result;
    };

    // Pages stay mapped from one step to the next; their contents are written anew.
    auto mapRange = [&](std::uint64_t base, std::uint64_t size) -> uc_err {
        // The base is rounded down, so a range that only touches a page maps it whole: 0x20 bytes
        // at 0x1ff0 map 0x1000 and 0x2000. Pages already mapped are skipped because Unicorn
        // refuses to map them twice.
        for (std::uint64_t p = base & ~(pageSize - 1); p < base + size; p += pageSize) {
            if (engine_->mapped.count(p))
                continue;
            uc_err e = uc_mem_map(uc, p, pageSize, UC_PROT_ALL);
            if (e != UC_ERR_OK)
                return e;
            engine_->mapped.insert(p);
        }
        return UC_ERR_OK;
    };
    const std::uint64_t codePage = address & ~(pageSize - 1);
    if (uc_err e = mapRange(codePage, pageSize))
        return fail("map code", e);
    // The whole page is written, with zeros around the code, so nothing of an earlier step's code
    // remains there. Code running past the page's end is cut off.
    std::vector<std::uint8_t> codeBytes(pageSize, 0);
    for (std::size_t i = 0; i < code.size() && (address - codePage) + i < pageSize; ++i)
        codeBytes[address - codePage + i] = code[i];
    if (uc_err e = uc_mem_write(uc, codePage, codeBytes.data(), codeBytes.size()))
        return fail("write code", e);
    // Data goes in after the code, so on a page they share the data's bytes win.
    for (const Page &p : memory.pages()) {
        if (uc_err e = mapRange(p.base, p.bytes.size()))
            return fail("map data", e);
        if (uc_err e = uc_mem_write(uc, p.base, p.bytes.data(), p.bytes.size()))
            return fail("write data", e);
    }

    for (const MachineRegister &r : machineRegisters(isa_)) {
        u128 v = registers.area(r.major, r.minor) & lowBits(r.width);
        if (r.bitReversed)
            v = reverseBits(v, r.width);
        std::uint64_t value = static_cast<std::uint64_t>(v);
        // The program counter comes from the address argument, not from the registers given.
        if (r.unicornId == (isa_ == Isa::AArch64 ? int(UC_ARM64_REG_PC) : int(UC_PPC_REG_PC)))
            value = address;
        uc_err e;
        if (r.width == 64) {
            e = uc_reg_write(uc, r.unicornId, &value);
        } else {
            std::uint32_t v32 = static_cast<std::uint32_t>(value);
            e = uc_reg_write(uc, r.unicornId, &v32);
        }
        if (e != UC_ERR_OK)
            return fail(r.name, e);
    }

    // The AArch64 vector registers q0-q31 (areas (1, n), 128 bits) move only where the state
    // given has their area, so that states without them stay as they are.
    std::vector<unsigned> vectors;
    if (isa_ == Isa::AArch64) {
        for (unsigned n = 0; n < 32; ++n) {
            if (!registers.areas().count({1, n}))
                continue;
            vectors.push_back(n);
            const u128 v = registers.area(1, n);
            std::uint64_t halves[2] = {std::uint64_t(v), std::uint64_t(v >> 64)};
            if (uc_err e = uc_reg_write(uc, UC_ARM64_REG_Q0 + int(n), halves))
                return fail("q register", e);
        }
    }

    // Without this the result would repeat the interrupts of earlier steps.
    engine_->interrupts.clear();
    // The last two arguments mean no time limit and a count of one instruction.
    if (uc_err e = uc_emu_start(uc, address, address + code.size(), 0, 1))
        return fail("run", e);
    result.interrupts = engine_->interrupts;

    for (unsigned n : vectors) {
        std::uint64_t halves[2] = {0, 0};
        if (uc_err e = uc_reg_read(uc, UC_ARM64_REG_Q0 + int(n), halves))
            return fail("q register", e);
        result.registers.setArea(1, n, u128(halves[0]) | (u128(halves[1]) << 64));
    }

    for (const MachineRegister &r : machineRegisters(isa_)) {
        u128 v;
        uc_err e;
        if (r.width == 64) {
            std::uint64_t value = 0;
            e = uc_reg_read(uc, r.unicornId, &value);
            v = value;
        } else {
            std::uint32_t value = 0;
            e = uc_reg_read(uc, r.unicornId, &value);
            v = value;
        }
        if (e != UC_ERR_OK)
            return fail(r.name, e);
        if (r.bitReversed)
            v = reverseBits(v, r.width);
        result.registers.setArea(r.major, r.minor, v);
    }
    // Only the pages given are read back; a store to another mapped page does not show in the
    // result.
    std::vector<Page> after = memory.pages();
    for (Page &p : after) {
        if (uc_err e = uc_mem_read(uc, p.base, p.bytes.data(), p.bytes.size()))
            return fail("read data", e);
    }
    result.memory = ByteMemory(after, bigEndian());
    result.ok = true;
    return result;
}

// A quarter of the draws are edge values, a quarter are 0 to 63 and half are full 64-bit numbers.
// Each path takes exactly two numbers from rng, so the generator's position afterwards does not
// depend on the path.
std::uint64_t randomValue(std::mt19937_64 &rng) {
    static const std::uint64_t edges[] = {0,
                                          1,
                                          2,
                                          0x7f,
                                          0x80,
                                          0xff,
                                          0x7fffffff,
                                          0x80000000,
                                          0xffffffff,
                                          0x100000000,
                                          0x7fffffffffffffff,
                                          0x8000000000000000,
                                          0xfffffffffffffffe,
                                          0xffffffffffffffff};
    switch (rng() % 4) {
    case 0:
        return edges[rng() % (sizeof edges / sizeof edges[0])];
    case 1:
        return rng() % 64;
    default:
        return rng();
    }
}

// Draws in table order, so reordering or adding rows changes the state a seed gives. It sets no
// vector areas; a caller that wants q0-q31 compared must add them.
RegisterFile randomRegisters(Isa isa, std::mt19937_64 &rng) {
    RegisterFile file;
    for (const MachineRegister &r : machineRegisters(isa))
        file.setArea(r.major, r.minor, randomValue(rng) & lowBits(r.width));
    // Only the flag bits of nzcv are defined.
    if (isa == Isa::AArch64)
        file.setArea(2, 0, file.area(2, 0) & 0xf0000000u);
    return file;
}

} // namespace SemanticsHarness
