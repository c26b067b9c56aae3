// Runs one instruction on the unicorn emulator from a chosen machine state and reads the state
// back, for comparing the semantics' trees with a real execution.
//
// The architecture is a parameter: AArch64 (little-endian) or 32-bit PowerPC (big-endian).
// Registers pass through a RegisterFile, by the architecture's register-dictionary descriptors:
// each architecture has a table binding storage areas of its dictionary to emulator registers
// (see machineRegisters). The instruction sits on a code page of its own; data pages are
// mapped readable and writable and compared after the step byte by byte.
#ifndef TESTS_SEMANTICS_HARNESS_UNICORN_RUNNER_H
#define TESTS_SEMANTICS_HARNESS_UNICORN_RUNNER_H

#include "Machine.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace SemanticsHarness {

enum class Isa { AArch64, PowerPC32 };

/** Where an emulator register's value lives in a RegisterFile: the storage area (major, minor)
 *  of the dictionary, the register's width, and whether the area numbers its bits from the
 *  other end (PowerPC's condition register: area bit i is architectural bit i, counted from the
 *  most significant). */
struct MachineRegister {
    const char *name;
    unsigned major, minor;
    int unicornId;
    unsigned width;
    bool bitReversed;
};

/** Every register the runner moves for @p isa. AArch64: x0-x30 (0, n), nzcv (2, 0) with the
 *  flags in bits 31-28, pc (3, 0), sp (4, 0). PowerPC: r0-r31 (1, n), cr (3, 0), xer (5, 1),
 *  lr (5, 8), ctr (5, 9), iar (9, 0). */
const std::vector<MachineRegister> &machineRegisters(Isa isa);

/** The storage area of the instruction pointer for @p isa. */
RegisterDescriptor instructionPointer(Isa isa);

/** The outcome of one step. */
struct StepResult {
    bool ok = false;
    std::string error;      // the emulator's text when a step failed
    RegisterFile registers; // every machine register after the step
    ByteMemory memory;      // the data pages after the step
    std::vector<std::uint32_t> interrupts; // the emulator's interrupt numbers, when caught
};

class UnicornRunner {
    Isa isa_;
    struct Engine;
    Engine *engine_;

public:
    explicit UnicornRunner(Isa isa);
    ~UnicornRunner();
    UnicornRunner(const UnicornRunner &) = delete;
    UnicornRunner &operator=(const UnicornRunner &) = delete;

    Isa isa() const { return isa_; }

    /** Whether interrupts the instruction raises (PowerPC's sc: number 8) are caught: then the
     *  step goes on past them and lists their numbers in StepResult::interrupts, where otherwise
     *  it fails with the emulator's "unhandled exception". Off at first. */
    void catchInterrupts(bool on);
    bool bigEndian() const { return isa_ == Isa::PowerPC32; }

    /** Runs the instruction @p code (bytes in memory order) at @p address once: the machine
     *  registers come from @p registers (areas it lacks are 0, the instruction pointer is
     *  @p address; AArch64's vector registers q0-q31, areas (1, n), only where @p registers
     *  has their area, and then they are read back too), the data pages from @p memory. The
     *  pages must not overlap the 4 KiB page of the code. */
    StepResult step(std::uint64_t address, const std::vector<std::uint8_t> &code,
                    const RegisterFile &registers, const ByteMemory &memory);
};

/** Random machine registers for @p isa from @p rng: every register of machineRegisters, the
 *  values drawn so that small numbers, edge values and plain random bits all occur. */
RegisterFile randomRegisters(Isa isa, std::mt19937_64 &rng);

/** A random 64-bit value of the same mix. */
std::uint64_t randomValue(std::mt19937_64 &rng);

} // namespace SemanticsHarness

#endif
