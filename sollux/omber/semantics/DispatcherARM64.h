// The AArch64 dispatcher: runs one AArch64 instruction of the instruction IR through the
// processor registered for its kind, over any operator set, with the architecture's rules for
// register access (the zero register, 32-bit views that clear the upper half), memory access
// through the symbolic-evaluation state, and the operations of the architecture's pseudo-code
// that the processors are written in.
//
// Widths. Values made by the symbolic-evaluation operators report 64 bits whatever they hold,
// while the pseudo-code reads widths: the sign-extension and carry of an addition, the copies
// of a replication, the range of a count. Every operation here that hands a value to such a
// step first gives it its architectural width with unsignedExtend, which makes a copy and adds
// no node: NOT and invertMaybe keep their operand's width, a register read the descriptor's.
//
// Failures. What an instruction word or the shape of an IR operand can trip (a reserved
// bit-mask encoding, an unallocated opc, a shift type out of range, a condition that is not a
// constant, an address form the dispatcher cannot evaluate) throws BaseSemantics::Exception;
// what only a broken caller can trip (a dispatcher of another kind, missing operators or
// values) stops the program.
#ifndef OMBER_DISPATCHER_ARM64_H
#define OMBER_DISPATCHER_ARM64_H

#include "omber/semantics/BaseSemantics2.h"

#include "QvAsmInstruction.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {

class DispatcherARM64;
typedef boost::shared_ptr<DispatcherARM64> DispatcherARM64Ptr;

namespace ARM64 {

/** Bits @p hi..@p lo of the instruction word @p word. */
inline std::uint32_t field(std::uint32_t word, unsigned hi, unsigned lo) {
    return (word >> lo) & ((std::uint32_t(1) << (hi - lo + 1)) - 1);
}

/** Base of the AArch64 processors. Holds no data. */
class InsnProcessor : public BaseSemantics::InsnProcessor {
public:
    typedef std::vector<QvAsmExpression *> OperandList;

    virtual ~InsnProcessor() {}

    /** Advances the pc past @p insn (so that it holds the next instruction's address), builds
     *  the instruction word from the raw bytes, first byte least significant, and calls p. */
    virtual void process(const BaseSemantics::DispatcherPtr &dispatcher, QvAsmInstruction *insn);

    /** The instruction's semantics. */
    virtual void p(DispatcherARM64 *d, BaseSemantics::RiscOperators *ops,
                   QvAsmArmv8Instruction *insn, const OperandList &args, std::uint32_t raw) = 0;

    /** Throws Exception "instruction has incorrect number of args" unless @p args has @p nargs
     *  elements. */
    virtual void assert_args(QvAsmArmv8Instruction *insn, const OperandList &args,
                             std::size_t nargs);
    /** Throws the same Exception unless @p args has at least @p nargs elements: an operand
     *  list too short for the word is refused, not read past. */
    static void require_args(QvAsmInstruction *insn, const OperandList &args, std::size_t nargs);
};

// The processor classes that are built, from the rows of the table.
#define TRAVEX_ARM64_DECLARE_built(cls)                                                            \
    class cls : public InsnProcessor {                                                             \
    public:                                                                                        \
        virtual ~cls() {}                                                                          \
        virtual void p(DispatcherARM64 *d, BaseSemantics::RiscOperators *ops,                      \
                       QvAsmArmv8Instruction *insn, const OperandList &args, std::uint32_t raw);   \
    };
#define TRAVEX_ARM64_DECLARE_built_again(cls)
#define TRAVEX_ARM64_DECLARE_pending(cls)
#define TRAVEX_ARM64_DECLARE_pending_again(cls)
#define TRAVEX_ARM64_PROCESSOR(kind, cls, state) TRAVEX_ARM64_DECLARE_##state(cls)
#include "omber/semantics/DispatcherARM64Processors.def"
#undef TRAVEX_ARM64_PROCESSOR
#undef TRAVEX_ARM64_DECLARE_built
#undef TRAVEX_ARM64_DECLARE_built_again
#undef TRAVEX_ARM64_DECLARE_pending
#undef TRAVEX_ARM64_DECLARE_pending_again

} // namespace ARM64

class DispatcherARM64 : public BaseSemantics::Dispatcher {
protected:
    // Looked up by name once per dictionary (regcache_init); empty until then.
    RegisterDescriptor pcReg, nReg, zReg, cReg, vReg, spReg;

    DispatcherARM64(const BaseSemantics::RiscOperatorsPtr &ops, std::size_t addrWidth,
                    const RegisterDictionary *regs);

public:
    typedef DispatcherARM64Ptr Ptr;

    virtual ~DispatcherARM64() {}

    /** A new AArch64 dispatcher over @p ops: @p addrWidth 0 means 64, a null @p regs the AArch64
     *  dictionary; the register cache, the processor table and the byte order of the current
     *  state's memory are then set. The prototype's own settings are not consulted. */
    virtual BaseSemantics::DispatcherPtr create(const BaseSemantics::RiscOperatorsPtr &ops,
                                                std::size_t addrWidth = 0,
                                                const RegisterDictionary *regs = nullptr) const;
    /** What create makes, without a prototype. */
    static DispatcherARM64Ptr instance(const BaseSemantics::RiscOperatorsPtr &ops,
                                       std::size_t addrWidth = 0,
                                       const RegisterDictionary *regs = nullptr);
    /** The dispatcher as an AArch64 one; it must be one. */
    static DispatcherARM64Ptr promote(const BaseSemantics::DispatcherPtr &d);

    /** The instruction's AArch64 kind; @p insn must be an AArch64 instruction. */
    virtual int iproc_key(QvAsmInstruction *insn) const;
    /** Stores the dictionary and looks the cached registers up in it again. */
    virtual void set_register_dictionary(const RegisterDictionary *regdict);
    virtual RegisterDescriptor instructionPointerRegister() const { return pcReg; }
    virtual RegisterDescriptor stackPointerRegister() const { return spReg; }

    /** The address @p e names (a memory reference's address expression, or the expression
     *  itself: register, sum, product, left shift, extension, constant), each part brought to
     *  @p nbits (0: the address width) before parts are combined. */
    virtual BaseSemantics::SValuePtr effectiveAddress(QvAsmExpression *e, std::size_t nbits = 0);
    /** A register operand at its own width is read with the AArch64 rules of readRegister (the
     *  zero register reads 0); everything else as the base reads it. */
    virtual BaseSemantics::SValuePtr read(QvAsmExpression *e, std::size_t value_nbits = 0,
                                          std::size_t addr_nbits = 0);
    /** A register operand is written with the AArch64 rules of writeRegister; everything else
     *  as the base writes it. */
    virtual void write(QvAsmExpression *e, const BaseSemantics::SValuePtr &value,
                       std::size_t addr_nbits = 0);

    /** The registers of the usual AArch64 state: the largest registers without PSTATE, then
     *  the four flag bits. */
    virtual std::vector<RegisterDescriptor> get_usual_registers() const;

    /** The cached descriptors of the four flags, in the order the processors write them. */
    const RegisterDescriptor &nRegister() const { return nReg; }
    const RegisterDescriptor &zRegister() const { return zReg; }
    const RegisterDescriptor &cRegister() const { return cReg; }
    const RegisterDescriptor &vRegister() const { return vReg; }

    /** The zero register (class 0, number 31) reads as a constant 0 of the descriptor's width;
     *  every other register is read through the operators and reports the descriptor's width. */
    virtual BaseSemantics::SValuePtr readRegister(const RegisterDescriptor &reg);
    /** Writes to the zero register vanish; a 32-bit write to a general register, pc or sp
     *  first writes 0 to the upper half of the 64-bit register. A write of a view narrower
     *  than 128 bits at the bottom of a vector register (b, h, s, d) zeroes the rest of it:
     *  first the upper half, then, for a view under 64 bits, the 64-bit view with the value
     *  zero-extended; the view itself is written last. */
    virtual void writeRegister(const RegisterDescriptor &reg, const BaseSemantics::SValuePtr &value);

    // The pseudo-code's operations.
    /** n = sign bit, z = result is zero, c = carry out of bit nbits - 1, v = carry into it
     *  differing from the carry out. */
    virtual void setFlagsForResult(const BaseSemantics::SValuePtr &result,
                                   const BaseSemantics::SValuePtr &carries, std::size_t nbits,
                                   BaseSemantics::SValuePtr &n, BaseSemantics::SValuePtr &z,
                                   BaseSemantics::SValuePtr &c, BaseSemantics::SValuePtr &v);
    /** 1 when the 8-bit value has an even number of set bits. */
    virtual BaseSemantics::SValuePtr parity(const BaseSemantics::SValuePtr &v);
    virtual BaseSemantics::SValuePtr invertMaybe(const BaseSemantics::SValuePtr &value, bool maybe);
    /** a + b + (carryIn, inverted when @p invertCarries) with the flags of the sum; the
     *  narrower operand is sign-extended first. carryIn must be 1 bit wide. */
    virtual BaseSemantics::SValuePtr doAddOperation(BaseSemantics::SValuePtr a,
                                                    BaseSemantics::SValuePtr b, bool invertCarries,
                                                    const BaseSemantics::SValuePtr &carryIn,
                                                    BaseSemantics::SValuePtr &n,
                                                    BaseSemantics::SValuePtr &z,
                                                    BaseSemantics::SValuePtr &c,
                                                    BaseSemantics::SValuePtr &v);
    /** The address brought to the address width (unchanged when that is 0). */
    virtual BaseSemantics::SValuePtr fixMemoryAddress(const BaseSemantics::SValuePtr &addr) const;
    virtual BaseSemantics::SValuePtr isZero(const BaseSemantics::SValuePtr &value);
    /** Whether condition code @p cond (a constant; its low four bits) holds for the flags. */
    virtual BaseSemantics::SValuePtr ConditionHolds(const BaseSemantics::SValuePtr &cond);
    virtual BaseSemantics::SValuePtr NOT(const BaseSemantics::SValuePtr &value);
    /** Writes the low 64 bits of @p target to the pc. */
    virtual void BranchTo(const BaseSemantics::SValuePtr &target);
    virtual BaseSemantics::SValuePtr Zeros(unsigned int nbits);
    virtual BaseSemantics::SValuePtr SignExtend(const BaseSemantics::SValuePtr &value,
                                                std::size_t newsize);
    virtual BaseSemantics::SValuePtr ZeroExtend(const BaseSemantics::SValuePtr &value,
                                                std::size_t newsize);
    virtual BaseSemantics::SValuePtr ROR(const BaseSemantics::SValuePtr &value,
                                         const BaseSemantics::SValuePtr &amt);
    /** Copies of the value side by side towards 64 bits; its width must divide 64. */
    virtual BaseSemantics::SValuePtr Replicate(const BaseSemantics::SValuePtr &expr);

    void regcache_init();
    void iproc_init();
    void memory_init();

    /** A load of @p nbits (8, 16, 32 or 64) through the symbolic-evaluation state. */
    BaseSemantics::SValuePtr readMemory(const BaseSemantics::SValuePtr &addr, std::size_t nbits);
    /** A store of @p nbits of @p value through the symbolic-evaluation state. */
    void writeMemory(const BaseSemantics::SValuePtr &addr, std::size_t nbits,
                     const BaseSemantics::SValuePtr &value);
    /** The base register of a memory operand whose address is a register or register + offset:
     *  where a write-back goes. */
    QvAsmExpression *getWriteBackTarget(QvAsmExpression *expr);

    BaseSemantics::SValuePtr UInt(const BaseSemantics::SValuePtr &expr);
    /** The value itself: signed operators read the same bits as signed. */
    BaseSemantics::SValuePtr Int(const BaseSemantics::SValuePtr &expr, bool isUnsigned);
    /** Shift type 0 LSL, 1 LSR, 2 ASR, 3 ROR. */
    BaseSemantics::SValuePtr ShiftReg(const BaseSemantics::SValuePtr &src, int shiftType,
                                      const BaseSemantics::SValuePtr &amount);
    /** N - 1 - i for the highest set bit i of the N-bit value, N for 0. */
    BaseSemantics::SValuePtr CountLeadingZeroBits(const BaseSemantics::SValuePtr &expr);
    /** The bits below the sign bit that equal it, counted from the top. */
    BaseSemantics::SValuePtr CountLeadingSignBits(const BaseSemantics::SValuePtr &expr);
    BaseSemantics::SValuePtr RoundTowardsZero(const BaseSemantics::SValuePtr &expr);
    /** The wmask or tmask of the bitfield and logical-immediate encodings, replicated. */
    BaseSemantics::SValuePtr getBitfieldMask(int immr, int imms, int N, bool iswmask, int datasize);

    // Fields of the instruction word.
    int getRegSize(std::uint32_t insn);
    int ldStrLiteralAccessSize(std::uint32_t insn);
    bool inzero(std::uint32_t insn);
    bool extend(std::uint32_t insn);
    int op(std::uint32_t insn);
    bool setflags(std::uint32_t insn);
    int getDatasize(std::uint32_t insn);
    int getShiftType(std::uint32_t insn);
    int getConditionVal(std::uint32_t insn);
    int opcode(std::uint32_t insn);
    int subop(std::uint32_t insn);

private:
    // Constants of the flag values and of the carry.
    BaseSemantics::SValuePtr bit(bool value) { return number_(1, value ? 1 : 0); }
};

} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber

#endif
