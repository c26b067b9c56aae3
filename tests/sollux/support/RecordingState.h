// A symbolic-evaluation state that records, in order, every register and memory access an
// instruction's semantics make through it, and what replaying those accesses on a concrete
// machine state gives.
//
// The state behaves as the symbolic evaluator's own (reads give variable and "deref" nodes,
// writes reach the result map) and keeps a list of the accesses beside: the descriptor or the
// address tree, the value tree and the width. A register read's tree is the variable node of
// the register at the instruction's start, so replay binds every read to the state before the
// instruction, evaluates every write's tree and applies the writes in order, each value cut to
// the place written.
#ifndef TESTS_SEMANTICS_HARNESS_RECORDING_STATE_H
#define TESTS_SEMANTICS_HARNESS_RECORDING_STATE_H

#include "Machine.h"
#include "TreeEvaluator.h"

#include "omber/semantics/SymEvalSemantics.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace SemanticsHarness {

namespace BS = omber::BinaryAnalysis::InstructionSemantics2::BaseSemantics;
namespace SE = omber::BinaryAnalysis::InstructionSemantics2::SymEvalSemantics;

/** One access through the state. */
struct Access {
    enum Kind { RegisterRead, RegisterWrite, MemoryRead, MemoryWrite } kind;
    RegisterDescriptor reg;     // the register of a register access
    Travex::AST::Ptr address;   // the address tree of a memory access
    Travex::AST::Ptr value;     // the tree read or written
    std::size_t nbits = 0;      // width: the descriptor's, or the memory access's
};

/** The accesses as text, one per line ("read reg 0,5,0,64 -> <tree>"), for failure reports. */
std::string describe(const std::vector<Access> &accesses);

class RecordingState;
typedef boost::shared_ptr<RecordingState> RecordingStatePtr;

namespace detail {
// The result map must exist before the state's base is built from it.
struct ResultsHolder {
    SE::ResultMap recordedResults;
};
} // namespace detail

class RecordingState : private detail::ResultsHolder, public SE::StateAST {
    std::vector<Access> accesses_;

    RecordingState(Travex::Address address, Travex::Architecture arch,
                   const BS::RegisterStatePtr &registers, const BS::MemoryStatePtr &memory);

public:
    /** A state for one instruction at @p address of @p arch (Arch_aarch64, Arch_ppc32 or
     *  Arch_ppc64), with that architecture's register state and dictionary. */
    static RecordingStatePtr instance(Travex::Address address, Travex::Architecture arch);

    /** The symbolic-evaluation operator set over a new state like instance() makes. */
    static BS::RiscOperatorsPtr operators(Travex::Address address, Travex::Architecture arch,
                                          RecordingStatePtr *state = nullptr);

    const std::vector<Access> &accesses() const { return accesses_; }
    void clearAccesses() { accesses_.clear(); }
    /** The accesses of one kind, in order. */
    std::vector<Access> accesses(Access::Kind kind) const;

    BS::SValuePtr readRegister(const RegisterDescriptor &desc, const BS::SValuePtr &dflt,
                               BS::RiscOperators *ops) override;
    void writeRegister(const RegisterDescriptor &reg, const BS::SValuePtr &value,
                       BS::RiscOperators *ops) override;
    BS::SValuePtr readMemory(const BS::SValuePtr &address, const BS::SValuePtr &dflt,
                             BS::RiscOperators *addrOps, BS::RiscOperators *valOps,
                             std::size_t nbits) override;
    /** The operators' read: the width is the number the default value holds. */
    BS::SValuePtr readMemory(const BS::SValuePtr &address, const BS::SValuePtr &dflt,
                             BS::RiscOperators *addrOps, BS::RiscOperators *valOps) override;
    void writeMemory(const BS::SValuePtr &addr, const BS::SValuePtr &value,
                     BS::RiscOperators *addrOps, BS::RiscOperators *valOps,
                     std::size_t nbits) override;
    using SE::StateAST::writeMemory;
};

/** What replaying recorded accesses on a machine state gives. */
struct Replay {
    RegisterFile registers;
    ByteMemory memory;
    std::vector<std::string> problems; // the evaluator's, and writes it could not place
};

/** Replays @p accesses on the state before the instruction (@p registers, @p memory): reads are
 *  bound to that state, writes are evaluated with @p reading and applied in order. A register
 *  read yields the descriptor's bits of @p registers. */
Replay replay(const std::vector<Access> &accesses, const RegisterFile &registers,
              const ByteMemory &memory, Reading reading = Reading::Wide);

/** The leaves of trees made through a recording state: each variable node recorded by a
 *  register read means the descriptor's bits of @p registers; loads read @p memory. The
 *  accesses and both states must outlive the result. */
Leaves leavesOf(const std::vector<Access> &accesses, const RegisterFile &registers,
                const ByteMemory &memory);

} // namespace SemanticsHarness

#endif
