// An AArch64 dispatcher over the recording symbolic-evaluation state, for the dispatcher's
// tests: what its operations read and write, and their trees evaluated on a machine state.
#ifndef TESTS_DISPATCHER_ARM64_TEST_SUPPORT_H
#define TESTS_DISPATCHER_ARM64_TEST_SUPPORT_H

#include "RecordingState.h"
#include "TreeEvaluator.h"

#include "omber/semantics/DispatcherARM64.h"

#include <gtest/gtest.h>

namespace ArmTest {

namespace IS = omber::BinaryAnalysis::InstructionSemantics2;
namespace BS = IS::BaseSemantics;
using SemanticsHarness::u128;

const std::uint64_t insnAddress = 0x10000;

inline RegisterDescriptor x(unsigned n) { return RegisterDescriptor(armv8_regclass_gpr, n, 0, 64); }
inline RegisterDescriptor w(unsigned n) { return RegisterDescriptor(armv8_regclass_gpr, n, 0, 32); }
/** The @p nbits of vector register @p n from bit @p offset: b, h, s, d, q, the upper half or
 *  a lane. */
inline RegisterDescriptor vec(unsigned n, unsigned offset, unsigned nbits) {
    return RegisterDescriptor(armv8_regclass_simd_fpr, n, offset, nbits);
}
const RegisterDescriptor pc(armv8_regclass_pc, 0, 0, 64);
const RegisterDescriptor sp(armv8_regclass_sp, 0, 0, 64);
const RegisterDescriptor wsp(armv8_regclass_sp, 0, 0, 32);
const RegisterDescriptor nzcv(armv8_regclass_pstate, 0, 0, 32);
const RegisterDescriptor nFlag(armv8_regclass_pstate, 0, 31, 1), zFlag(armv8_regclass_pstate, 0, 30, 1),
    cFlag(armv8_regclass_pstate, 0, 29, 1), vFlag(armv8_regclass_pstate, 0, 28, 1);

/** The readings of the widths a tree leaves unstated, each with a name for messages. */
struct NamedReading {
    SemanticsHarness::Reading reading;
    const char *name;
};
const NamedReading everyReading[] = {{SemanticsHarness::Reading::Wide, "wide"},
                                     {SemanticsHarness::Reading::OwnWidth, "own width"},
                                     {SemanticsHarness::Reading::OperandWidth, "operand width"},
                                     {SemanticsHarness::Reading::Word64, "64-bit word"}};

/** A dispatcher made by create over the operators of a recording state. */
struct Rig {
    SemanticsHarness::RecordingStatePtr state;
    BS::RiscOperatorsPtr ops;
    IS::DispatcherARM64Ptr d;

    explicit Rig(std::uint64_t address = insnAddress) {
        ops = SemanticsHarness::RecordingState::operators(address, Travex::Arch_aarch64, &state);
        d = IS::DispatcherARM64::instance(ops);
    }

    /** The value of @p v's tree with registers @p regs and memory @p memory before the
     *  instruction, read at each operand's own width. */
    u128 value(const BS::SValuePtr &v, const SemanticsHarness::RegisterFile &regs,
               const SemanticsHarness::ByteMemory &memory = SemanticsHarness::ByteMemory(),
               SemanticsHarness::Reading reading = SemanticsHarness::Reading::OwnWidth) {
        SemanticsHarness::TreeEvaluator evaluator(
            SemanticsHarness::leavesOf(state->accesses(), regs, memory));
        u128 out = evaluator.evaluate(SemanticsHarness::SE::SValue::promote(v)->get_expression(),
                                      reading);
        for (const std::string &problem : evaluator.problems())
            ADD_FAILURE() << problem;
        return out;
    }
};

} // namespace ArmTest

#endif
