// AArch64 code for the jump-table analysis, with its instructions scripted: the toolkit's
// AArch64 decoder gives no operands and the dataflow stand-in has no AArch64 assignments or
// trees, so a test states, per instruction, its operands, its assignments and their trees.
//
// While a ScriptedArm64 lives, AArch64 words decode through it (a scripted word as its
// instruction, any other as one without an operation) and AArch64 instructions convert and
// expand as its script says; it restores what was installed before when it goes.
#ifndef TRAVEX_TESTS_VARNEL_SCRIPTEDARM64_H
#define TRAVEX_TESTS_VARNEL_SCRIPTEDARM64_H

#include "AssignmentConverter.h"
#include "InstructionDecoderImpl.h"
#include "SymEval.h"

#include <boost/make_shared.hpp>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace Travex {
namespace Testing {

class ScriptedArm64 {
public:
    /** An operand: a register, or a memory read of `width` at base + index * scale. */
    struct Operand {
        MachRegister reg;
        bool read, written;
        bool memory = false;
        MachRegister index = MachRegister();
        std::uint64_t scale = 1;
        Brennac::Result_Type width = Brennac::u64;
    };
    static Operand use(MachRegister r) { return Operand{r, true, false}; }
    static Operand def(MachRegister r) { return Operand{r, false, true}; }
    static Operand load(Brennac::Result_Type width, MachRegister base, MachRegister index, std::uint64_t scale) {
        return Operand{base, true, false, true, index, scale, width};
    }

    /** An assignment: the register written (the full one), what it is computed from and its
     *  tree (null for an instruction whose semantics are unknown). */
    struct Assignment {
        MachRegister out;
        std::vector<AbsRegion> inputs;
        AST::Ptr tree;
    };

    /** One instruction: where it is, its word, identity and mnemonic (a literal), operands and
     *  assignments. */
    struct Insn {
        Address at;
        std::uint32_t word;
        unsigned id;
        const char *mnemonic;
        std::vector<Operand> operands;
        std::vector<Assignment> assignments;
    };

    explicit ScriptedArm64(std::vector<Insn> insns) : insns_(std::move(insns)) {
        for (const Insn &i : insns_)
            byWord_[i.word] = &i;
        oldDecoder_ = Brennac::InstructionDecoderImpl::setFactory(
            Arch_aarch64, [this](Architecture a) { return boost::make_shared<Decoder>(a, *this); });
        oldConverter_ = AssignmentConverter::setScript(Arch_aarch64, [this](const Brennac::Instruction &, Address at) {
            std::vector<AssignmentConverter::ScriptedAssignment> out;
            if (const Insn *i = at_(at))
                for (const Assignment &a : i->assignments)
                    out.push_back({AbsRegion(Absloc(a.out)), a.inputs});
            return out;
        });
        oldExpander_ = Sollux::SymEval::setScript(Arch_aarch64, [this](const Travex::Assignment &a) {
            if (const Insn *i = at_(a.addr()))
                for (const Assignment &s : i->assignments)
                    if (AbsRegion(Absloc(s.out)) == a.out())
                        return s.tree;
            return AST::Ptr();
        });
    }
    ~ScriptedArm64() {
        Brennac::InstructionDecoderImpl::setFactory(Arch_aarch64, oldDecoder_);
        AssignmentConverter::setScript(Arch_aarch64, oldConverter_);
        Sollux::SymEval::setScript(Arch_aarch64, oldExpander_);
    }
    ScriptedArm64(const ScriptedArm64 &) = delete;
    ScriptedArm64 &operator=(const ScriptedArm64 &) = delete;

    /** The word's four bytes as they lie in memory (little-endian). */
    static std::vector<unsigned char> bytes(std::uint32_t word) {
        return {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
    }

private:
    typedef Brennac::Instruction::Part Part;

    class Decoder : public Brennac::InstructionDecoderImpl {
    public:
        Decoder(Architecture a, const ScriptedArm64 &script) : InstructionDecoderImpl(a), script_(script) {}
        Brennac::Instruction decode(Brennac::InstructionDecoder::buffer &b) override {
            if (b.start >= b.end)
                return Brennac::Instruction();
            const unsigned char *at = b.start;
            if (b.end - b.start < 4) {
                b.start = b.end;
                return Brennac::Instruction::invalid(std::size_t(b.end - at), at, m_Arch);
            }
            b.start += 4;
            const std::uint32_t word = std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 |
                                       std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
            auto found = script_.byWord_.find(word);
            if (found == script_.byWord_.end())
                return Brennac::Instruction(Brennac::Operation(Brennac::Operation::invalidID, "", m_Arch), 4, at,
                                            m_Arch);
            const Insn &i = *found->second;
            Brennac::Instruction insn(Brennac::Operation(i.id, i.mnemonic, m_Arch), 4, at, m_Arch);
            Part parts[Brennac::Instruction::maxParts];
            Brennac::Instruction::PartOperand ops[Brennac::Instruction::maxPartOperands];
            unsigned nParts = 0, nOps = 0;
            auto part = [&](Part p) {
                parts[nParts] = p;
                return std::uint8_t(nParts++);
            };
            auto reg = [&](MachRegister r) { return part(Part{Part::reg, 0, 0, 0, r.val(), 0}); };
            const std::uint8_t u64 = std::uint8_t(Brennac::u64);
            for (const Operand &o : i.operands) {
                std::uint8_t root = reg(o.reg);
                if (o.memory) {
                    const std::uint8_t index = reg(o.index);
                    const std::uint8_t scale = part(Part{Part::imm, u64, 0, 0, 0, o.scale});
                    const std::uint8_t scaled = part(Part{Part::mult, u64, index, scale, 0, 0});
                    const std::uint8_t address = part(Part{Part::add, u64, root, scaled, 0, 0});
                    root = part(Part{Part::deref, std::uint8_t(o.width), address, 0, 0, 0});
                }
                ops[nOps++] = Brennac::Instruction::PartOperand{root, o.read, o.written, false};
            }
            insn.describeOperands(parts, nParts, ops, nOps);
            return insn;
        }
        void doDelayedDecode(const Brennac::Instruction *) override {}
        void setMode(bool) override {}

    private:
        const ScriptedArm64 &script_;
    };

    const Insn *at_(Address a) const {
        for (const Insn &i : insns_)
            if (i.at == a)
                return &i;
        return nullptr;
    }

    std::vector<Insn> insns_;
    std::map<std::uint32_t, const Insn *> byWord_;
    Brennac::InstructionDecoderImpl::Factory oldDecoder_;
    AssignmentConverter::Script oldConverter_;
    Sollux::SymEval::Script oldExpander_;
};

} // namespace Testing
} // namespace Travex

#endif
