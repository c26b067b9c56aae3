/*
 * Records the register and memory accesses that symbolic evaluation makes, along with their
 * expression trees, and later replays them with concrete numbers. The state does the real work in
 * its base class and adds an entry to one ordered log for each access. An instruction is first
 * evaluated on the operators made here, then the log is read and handed to a replay. There, the
 * tree that a register read returned is a leaf bound to the register's initial value, and the
 * trees of the writes are evaluated over such leaves and initial memory.
 */
#include "RecordingState.h"

#include <sstream>

namespace SemanticsHarness {

std::string describe(const std::vector<Access> &accesses) {
    std::ostringstream out;
    for (const Access &a : accesses) {
        const RegisterDescriptor &r = a.reg;
        switch (a.kind) {
        case Access::RegisterRead:
        case Access::RegisterWrite:
            out << (a.kind == Access::RegisterRead ? "read reg " : "write reg ") << r.get_major()
                << "," << r.get_minor() << "," << r.get_offset() << "," << r.get_nbits();
            break;
        case Access::MemoryRead:
        case Access::MemoryWrite:
            // A missing tree prints as "?", so an incomplete entry can still be shown.
            out << (a.kind == Access::MemoryRead ? "read mem " : "write mem ") << a.nbits << " at "
                << (a.address ? a.address->format() : "?");
            break;
        }
        out << (a.kind == Access::RegisterRead || a.kind == Access::MemoryRead ? " -> " : " <- ")
            << (a.value ? a.value->format() : "?") << "\n";
    }
    return out.str();
}

RecordingState::RecordingState(Travex::Address address, Travex::Architecture arch,
                               const BS::RegisterStatePtr &registers,
                               const BS::MemoryStatePtr &memory)
    : SE::StateAST(recordedResults, address, arch, Travex::Brennac::Instruction(), registers, memory) {}

RecordingStatePtr RecordingState::instance(Travex::Address address, Travex::Architecture arch) {
    // The same 64-bit value is the prototype for registers and for memory addresses and values, on
    // the 32-bit machine as well.
    BS::SValuePtr proto = SE::SValue::instance(64, 0);
    BS::RegisterStatePtr registers;
    switch (arch) {
    case Travex::Arch_aarch64:
        registers = SE::RegisterStateASTARM64::instance(proto, RegisterDictionary::dictionary_armv8());
        break;
    case Travex::Arch_ppc64:
        registers =
            SE::RegisterStateASTPPC64::instance(proto, RegisterDictionary::dictionary_powerpc());
        break;
    // Any architecture other than the two above gets the 32-bit PowerPC registers, so a new one
    // needs its own case.
    default:
        registers =
            SE::RegisterStateASTPPC32::instance(proto, RegisterDictionary::dictionary_powerpc());
        break;
    }
    BS::MemoryStatePtr memory = SE::MemoryStateAST::instance(proto, proto);
    return RecordingStatePtr(new RecordingState(address, arch, registers, memory));
}

BS::RiscOperatorsPtr RecordingState::operators(Travex::Address address, Travex::Architecture arch,
                                               RecordingStatePtr *state) {
    // The operators work on this same state object, so a caller that asks for it can read the log
    // after evaluating an instruction.
    RecordingStatePtr s = instance(address, arch);
    if (state)
        *state = s;
    return SE::RiscOperatorsAST::instance(s);
}

// Returns copies of the matching entries in the order they were recorded.
std::vector<Access> RecordingState::accesses(Access::Kind kind) const {
    std::vector<Access> out;
    for (const Access &a : accesses_)
        if (a.kind == kind)
            out.push_back(a);
    return out;
}

BS::SValuePtr RecordingState::readRegister(const RegisterDescriptor &desc, const BS::SValuePtr &dflt,
                                           BS::RiscOperators *ops) {
    // The read comes first because its result tree is what gets logged. The log has to hold the
    // node that the caller receives, since leavesOf() finds leaves by pointer.
    BS::SValuePtr v = SE::StateAST::readRegister(desc, dflt, ops);
    Access a{Access::RegisterRead, desc, Travex::AST::Ptr(),
             SE::SValue::promote(v)->get_expression(), desc.get_nbits()};
    accesses_.push_back(a);
    return v;
}

void RecordingState::writeRegister(const RegisterDescriptor &reg, const BS::SValuePtr &value,
                                   BS::RiscOperators *ops) {
    // The tree is logged as the caller passed it, before the base class stores it. Repeated writes
    // to one register each get an entry, and in a replay the last one wins where they overlap.
    Access a{Access::RegisterWrite, reg, Travex::AST::Ptr(),
             SE::SValue::promote(value)->get_expression(), reg.get_nbits()};
    accesses_.push_back(a);
    SE::StateAST::writeRegister(reg, value, ops);
}

BS::SValuePtr RecordingState::readMemory(const BS::SValuePtr &address, const BS::SValuePtr &dflt,
                                         BS::RiscOperators *addrOps, BS::RiscOperators *valOps,
                                         std::size_t nbits) {
    BS::SValuePtr v = SE::StateAST::readMemory(address, dflt, addrOps, valOps, nbits);
    // A memory entry has no register, so it carries a default descriptor, and the address tree
    // takes its place.
    Access a{Access::MemoryRead, RegisterDescriptor(), SE::SValue::promote(address)->get_expression(),
             SE::SValue::promote(v)->get_expression(), nbits};
    accesses_.push_back(a);
    return v;
}

BS::SValuePtr RecordingState::readMemory(const BS::SValuePtr &address, const BS::SValuePtr &dflt,
                                         BS::RiscOperators *addrOps, BS::RiscOperators *valOps) {
    BS::SValuePtr v = SE::StateAST::readMemory(address, dflt, addrOps, valOps);
    // This overload is passed no width, so the entry takes the number held by dflt, or 0 when dflt
    // is not a number. replay() does not use the width of a read.
    Access a{Access::MemoryRead, RegisterDescriptor(), SE::SValue::promote(address)->get_expression(),
             SE::SValue::promote(v)->get_expression(),
             dflt->is_number() ? std::size_t(dflt->get_number()) : 0};
    accesses_.push_back(a);
    return v;
}

void RecordingState::writeMemory(const BS::SValuePtr &addr, const BS::SValuePtr &value,
                                 BS::RiscOperators *addrOps, BS::RiscOperators *valOps,
                                 std::size_t nbits) {
    // The width is logged from nbits, not from the value's tree, and replay() stores that many
    // bits.
    Access a{Access::MemoryWrite, RegisterDescriptor(), SE::SValue::promote(addr)->get_expression(),
             SE::SValue::promote(value)->get_expression(), nbits};
    accesses_.push_back(a);
    SE::StateAST::writeMemory(addr, value, addrOps, valOps, nbits);
}

Leaves leavesOf(const std::vector<Access> &accesses, const RegisterFile &registers,
                const ByteMemory &memory) {
    Leaves leaves;
    // Both callbacks keep references, so the accesses, registers and memory must outlive the
    // leaves.
    leaves.variable = [&accesses, &registers](const Travex::AST *node, u128 &value,
                                              unsigned &width) {
        for (const Access &a : accesses) {
            // The match is by node identity. The width comes from the descriptor, so a 32-bit view
            // of a 64-bit register gives a 32-bit leaf.
            if (a.kind == Access::RegisterRead && a.value.get() == node) {
                value = registers.read(a.reg);
                width = a.reg.get_nbits();
                return true;
            }
        }
        return false;
    };
    // Loads use the memory given here. During a replay that is the memory before the instruction,
    // even after a store to the same address has been replayed.
    leaves.load = [&memory](std::uint64_t address, unsigned nbits, u128 &value) {
        return memory.read(address, nbits, value);
    };
    return leaves;
}

Replay replay(const std::vector<Access> &accesses, const RegisterFile &registers,
              const ByteMemory &memory, Reading reading) {
    Replay out;
    out.registers = registers;
    out.memory = memory;
    // Trees are evaluated over the inputs while results go to out. Two writes that swap a pair of
    // registers therefore both see the old values.
    TreeEvaluator evaluator(leavesOf(accesses, registers, memory));
    for (const Access &a : accesses) {
        if (a.kind == Access::RegisterWrite) {
            // Bits of the value above the descriptor's width are dropped by the register file.
            out.registers.write(a.reg, evaluator.evaluate(a.value, reading));
        } else if (a.kind == Access::MemoryWrite) {
            const std::uint64_t address =
                static_cast<std::uint64_t>(evaluator.evaluate(a.address, reading));
            const unsigned nbits = unsigned(a.nbits);
            // ByteMemory::write() counts whole bytes, so without this test 12 bits would store one
            // byte and 0 bits would succeed without storing anything.
            if (nbits == 0 || nbits % 8 != 0 || nbits > 128) {
                out.problems.push_back("store of " + std::to_string(nbits) + " bits");
                continue;
            }
            // A store that touches an unmapped byte changes no memory; it is reported and the
            // replay goes on with the next access.
            if (!out.memory.write(address, nbits, evaluator.evaluate(a.value, reading)))
                out.problems.push_back("store of " + std::to_string(nbits) + " bits at " +
                                       hex(address) + " outside memory");
        }
    }
    // Problems from evaluation follow those from stores, whatever order they arose in.
    out.problems.insert(out.problems.end(), evaluator.problems().begin(),
                        evaluator.problems().end());
    return out;
}

} // namespace SemanticsHarness
