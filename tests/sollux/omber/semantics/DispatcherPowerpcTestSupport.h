// A PowerPC dispatcher over the recording symbolic-evaluation state, for the dispatcher's
// tests: one instruction processed, and what it wrote replayed on a machine state.
#ifndef TESTS_DISPATCHER_POWERPC_TEST_SUPPORT_H
#define TESTS_DISPATCHER_POWERPC_TEST_SUPPORT_H

#include "PowerpcMachine.h"
#include "RecordingState.h"

#include "omber/semantics/DispatcherPowerpc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace PpcTest {

namespace IS = omber::BinaryAnalysis::InstructionSemantics2;
namespace BS = IS::BaseSemantics;
namespace SH = SemanticsHarness;

const std::uint64_t insnAddress = 0x10000;

inline RegisterDescriptor r(unsigned n) { return RegisterDescriptor(powerpc_regclass_gpr, n, 0, 32); }
inline RegisterDescriptor crField(unsigned k) {
    return RegisterDescriptor(powerpc_regclass_cr, 0, 4 * k, 4);
}
const RegisterDescriptor xer(powerpc_regclass_spr, 1, 0, 32);
const RegisterDescriptor cr(powerpc_regclass_cr, 0, 0, 32);
const RegisterDescriptor iar(powerpc_regclass_iar, 0, 0, 32);

/** The width of @p insn's memory operand (its second), or 0 when it has none. */
inline unsigned storeBitsOf(const QvAsmPowerpcInstruction &insn) {
    const QvAsmExpressionPtrList &operands = insn.get_operandList()->get_operands();
    if (operands.size() < 2)
        return 0;
    QvAsmMemoryReferenceExpression *m = isQvAsmMemoryReferenceExpression(operands[1]);
    return m ? unsigned(m->get_type()->get_nBits()) : 0;
}

/** A dispatcher made over the operators of a recording state. */
/** An instruction of @p kind at insnAddress over @p operands, its first byte @p firstByte. */
inline std::unique_ptr<QvAsmPowerpcInstruction>
instruction(int kind, const QvAsmExpressionPtrList &operands, std::uint8_t firstByte = 0x7c) {
    return std::unique_ptr<QvAsmPowerpcInstruction>(
        new QvAsmPowerpcInstruction(insnAddress, kind, {firstByte, 0, 0, 0}, operands));
}

struct Rig {
    SH::RecordingStatePtr state;
    BS::RiscOperatorsPtr ops;
    IS::DispatcherPowerpcPtr d;

    explicit Rig(std::uint64_t address = insnAddress) {
        ops = SH::RecordingState::operators(address, Travex::Arch_ppc32, &state);
        d = IS::DispatcherPowerpc::instance(ops);
    }

    /** The accesses replayed on @p before and @p memory (stores @p storeBits wide when not 0);
     *  the evaluator's problems fail the test. */
    SH::PowerpcReplay replayWithMemory(const SH::PowerpcState &before, const SH::ByteMemory &memory,
                                       SH::Reading reading = SH::Reading::OwnWidth,
                                       unsigned storeBits = 0) {
        SH::PowerpcReplay out =
            SH::replayPowerpc(state->accesses(), before, memory, reading, storeBits);
        for (const std::string &problem : out.problems)
            ADD_FAILURE() << problem << "\n" << SH::describe(state->accesses());
        return out;
    }
    SH::PowerpcState replay(const SH::PowerpcState &before,
                            SH::Reading reading = SH::Reading::OwnWidth) {
        return replayWithMemory(before, SH::ByteMemory(true), reading).state;
    }
};

} // namespace PpcTest

#endif
