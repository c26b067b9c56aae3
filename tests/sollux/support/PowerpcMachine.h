// The 32-bit PowerPC machine as the architecture names it, for comparing the PowerPC
// dispatcher's trees with unicorn.
//
// The dispatcher's registers are dictionary descriptors whose meaning is the architecture's:
// general register n {1, n, 0, 32}, the condition register {3, 0, 0, 32}, field k {3, 0, 4k, 4}
// whose value reads LT (8) GT (4) EQ (2) SO (1), so field k = (CR >> (28 - 4k)) & 0xf, and bit
// i {3, 0, i, 1} = (CR >> (31 - i)) & 1; XER, LR, CTR {5, 1/8/9, 0, 32} and "iar" {9, 0, 0, 32}.
// The symbolic-evaluation state keeps a field, its bits and the whole register apart, so the
// replay here binds each of them to its bits of the one architectural CR.
//
// unicorn's XER register access does not carry CA, OV and SO (they live apart from the rest of
// XER in the emulator): stepPowerpc moves XER with an mtxer step before the instruction and an
// mfxer step after it, and writes only XER's other bits through the register interface.
#ifndef TESTS_SEMANTICS_HARNESS_POWERPC_MACHINE_H
#define TESTS_SEMANTICS_HARNESS_POWERPC_MACHINE_H

#include "Machine.h"
#include "RecordingState.h"
#include "TreeEvaluator.h"
#include "UnicornRunner.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace SemanticsHarness {

struct PowerpcState {
    std::uint32_t gpr[32] = {};
    std::uint32_t cr = 0, xer = 0, lr = 0, ctr = 0, iar = 0;

    bool operator==(const PowerpcState &other) const;
    bool operator!=(const PowerpcState &other) const { return !(*this == other); }
};

/** Every register as "name=value" text, and the ones that differ from @p other. */
std::string describe(const PowerpcState &state);
std::string differences(const PowerpcState &got, const PowerpcState &expected);

/** The runner's register file of a state and back (the runner keeps CR bit-reversed). */
RegisterFile registerFile(const PowerpcState &state);
PowerpcState powerpcState(const RegisterFile &registers);

/** Random registers of the runner's mix of values. */
PowerpcState randomPowerpcState(std::mt19937_64 &rng);

/** The bits a descriptor names; false for a register the state does not hold. */
bool readPowerpc(const PowerpcState &state, const RegisterDescriptor &reg, std::uint32_t &value);
bool writePowerpc(PowerpcState &state, const RegisterDescriptor &reg, std::uint32_t value);

/** The leaves of trees recorded over a state before the instruction. */
Leaves powerpcLeaves(const std::vector<Access> &accesses, const PowerpcState &state,
                     const ByteMemory &memory);

struct PowerpcReplay {
    PowerpcState state;
    ByteMemory memory;
    std::vector<std::string> problems;
};

/** The accesses replayed in order on @p state and @p memory: reads bound to the state before
 *  the instruction, writes evaluated with @p reading and stored at the descriptor's meaning.
 *  Stores take @p storeBits bits when it is not 0 (the width of the instruction's memory
 *  operand: the symbolic values a store records report 64 bits whatever they hold). */
PowerpcReplay replayPowerpc(const std::vector<Access> &accesses, const PowerpcState &state,
                            const ByteMemory &memory, Reading reading = Reading::OwnWidth,
                            unsigned storeBits = 0);

/** Where stepPowerpc runs its XER moves: like the instruction's, that page is the runner's own,
 *  and data pages must not overlap it. */
const std::uint64_t powerpcMoveAddress = 0x7000;

struct PowerpcStep {
    bool ok = false;
    std::string error;
    PowerpcState state;
    ByteMemory memory;
    std::vector<std::uint32_t> interrupts; // the instruction's, when the runner catches them
};

/** Runs the instruction word @p word at @p address on unicorn from @p state (its iar is taken
 *  to be @p address), with XER moved by mtxer and mfxer. @p runner must be a PowerPC32 one. */
PowerpcStep stepPowerpc(UnicornRunner &runner, std::uint64_t address, std::uint32_t word,
                        const PowerpcState &state, const ByteMemory &memory);

} // namespace SemanticsHarness

#endif
