// Stand-in for the instruction library's decoded instruction: its bytes, operation and
// operands. A default-constructed instruction is the empty, invalid one that a decoder returns
// at the end of its range.
//
// A decoder describes the operands as a short list of parts (registers, immediates, sums,
// products and memory accesses, children first) rather than building their trees: the
// instruction builds the shared trees the first time its operands are asked for, from any
// thread, and prints from the parts while no tree exists. An instruction that is only stepped
// over or printed thus makes no tree at all.
#ifndef TRAVEX_CORE_INSTRUCTION_H
#define TRAVEX_CORE_INSTRUCTION_H

#include "InstructionCategories.h"
#include "Operand.h"
#include "Operation.h"

#include <atomic>
#include <cassert>
#include <set>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Travex {
namespace Brennac {

class ArchSpecificFormatter;

class Instruction {
public:
    /** Longest byte image an instruction keeps (x86 instructions have at most 15). */
    static const unsigned maxBytes = 16;

    Instruction();
    /** A valid instruction of size bytes copied from raw (at most maxBytes are kept). */
    Instruction(const Operation &op, std::size_t size, const unsigned char *raw, Architecture arch);
    /** A copy shares the operand trees (they are built first when they do not exist yet); a
     *  move takes the parts or the trees over. */
    Instruction(const Instruction &o);
    Instruction(Instruction &&o) noexcept;
    /** The operand list's storage goes to the thread's spares for the next instruction. */
    ~Instruction();
    Instruction &operator=(const Instruction &o);
    Instruction &operator=(Instruction &&o) noexcept;
    /** An invalid instruction that still covers size bytes, so that a caller sweeping a range
     *  can step over them. */
    static Instruction invalid(std::size_t size, const unsigned char *raw, Architecture arch);

    bool isValid() const { return m_Valid; }
    std::size_t size() const { return m_Size; }
    Architecture getArch() const { return m_Arch; }
    const Operation &getOperation() const { return m_Op; }
    unsigned char rawByte(unsigned i) const { return i < m_Size && i < maxBytes ? m_Raw[i] : 0; }
    const unsigned char *ptr() const { return m_Raw; }

    /** One node of a described operand. */
    struct Part {
        enum Kind : std::uint8_t { reg, imm, add, mult, deref };
        Kind kind;
        std::uint8_t type;  // Result_Type of imm, add, mult and deref
        std::uint8_t left;  // the children of add and mult; the address of deref
        std::uint8_t right;
        std::int32_t machReg; // MachRegister of reg; the segment of deref (0 for none)
        std::uint64_t value; // value of imm, as Result(type, value) takes it
    };
    /** A described operand: its root part and its use. */
    struct PartOperand {
        std::uint8_t root;
        bool read, written, implicit;
    };
    /** Most parts an instruction keeps; a decoder that describes more gets the trees built at
     *  once. */
    static const unsigned maxParts = 16;
    static const unsigned maxPartOperands = 6;
    /** Most parts describeOperands takes. */
    static const unsigned maxDescribedParts = 48;

    /** What the printed text carries beside the operands: the prefix words and the EVEX
     *  decorations. */
    struct Decorations {
        enum Repeat : std::uint8_t { noRepeat, rep, repe, repne };
        enum Rounding : std::uint8_t { noRounding, sae, rnSae, rdSae, ruSae, rzSae };
        bool lock = false;
        Repeat repeat = noRepeat;
        /** A VEX form whose text without {vex} the assembler takes for the EVEX form of
         *  another extension (the dot products and 52-bit multiply-adds): {vex} before the
         *  mnemonic. */
        bool vexForm = false;
        /** The last operand is the EVEX write mask, printed {%kN} after the destination. */
        bool writeMask = false;
        /** EVEX zeroing-masking, {z} after the mask. */
        bool zeroing = false;
        Rounding rounding = noRounding;
        /** N of the {1toN} that follows a broadcast memory operand; 0 without broadcast. */
        std::uint8_t broadcast = 0;
        /** The operands print in decoded order (enter, monitor, mwait, as the assembler reads them). */
        bool decodedOrder = false;
        /** Bytes of the offset in a far pointer operand (the only operand), which prints as
         *  selector and offset; 0 without one. */
        std::uint8_t farOffset = 0;
        /** The stack access that no operand shows: push and call write the slot below rSP,
         *  pop reads at rSP, leave at rBP. */
        enum Stack : std::uint8_t { noStack, stackRead, stackWrite };
        Stack stack = noStack;
        /** The AT&T size suffix the text adds to the mnemonic where no register operand shows
         *  the size: b w l q of the operand, s l t ll of an x87 memory operand (short, long,
         *  ten-byte, long long), x y z of the vector a halving conversion reads from memory. */
        enum Suffix : std::uint8_t { noSuffix, b, w, l, q, s, t, ll, x, y, z };
        Suffix suffix = noSuffix;
        static const char *suffixText(Suffix s);
    };
    const Decorations &decorations() const { return m_Decorations; }
    void setDecorations(const Decorations &d) { m_Decorations = d; }
    bool hasLockPrefix() const { return m_Decorations.lock; }
    Decorations::Repeat repeatPrefix() const { return m_Decorations.repeat; }

    void appendOperand(Expression::Ptr e, bool isRead, bool isWritten, bool isImplicit = false);
    /** The operands of a decoded instruction that has none yet, as parts whose children come
     *  before them. */
    void describeOperands(const Part *parts, unsigned nParts, const PartOperand *ops, unsigned nOps);
    /** The same for a decoder that writes the description in place: at most maxParts parts at
     *  describedParts() and at most maxPartOperands operands at describedOperands(), then
     *  describedInPlace with their counts. */
    Part *describedParts() { return m_Parts; }
    PartOperand *describedOperands() { return m_PartOperands; }
    void describedInPlace(unsigned nParts, unsigned nOps) {
        assert(m_State.load(std::memory_order_relaxed) == treesBuilt && m_Operands.empty() && nParts <= maxParts &&
               nOps <= maxPartOperands && "operands are described once, before any other");
        if (nOps == 0)
            return;
        m_PartCount = static_cast<unsigned char>(nParts);
        m_PartOperandCount = static_cast<unsigned char>(nOps);
        m_State.store(described, std::memory_order_relaxed);
    }
    void getOperands(std::vector<Operand> &operands) const { operands = this->operands(); }
    const std::vector<Operand> &operands() const {
        if (m_State.load(std::memory_order_acquire) != treesBuilt)
            buildTrees();
        return m_Operands;
    }

    /** Whether the instruction loads from or stores to memory: through its operands or the
     *  stack access no operand shows (push, pop, call, leave, enter). */
    bool readsMemory() const;
    bool writesMemory() const;
    /** The registers read (written): those of the operands, implied ones included, the stack
     *  pointer of a stack access and the flags of the architecture's flag table. */
    void getReadSet(std::set<RegisterAST::Ptr> &regs) const;
    void getWriteSet(std::set<RegisterAST::Ptr> &regs) const;
    bool isRead(MachRegister r) const;
    bool isWritten(MachRegister r) const;

    /** Mnemonic and the printed explicit operands, joined as the architecture's syntax
     *  orders them; "(bad)" for an invalid instruction. */
    std::string format() const;
    /** As above for the instruction at addr: pc-relative targets print as the address they
     *  reach ("0x" and hexadecimal digits). */
    std::string format(std::uint64_t addr) const;
    /** The address a pc-relative operand reaches from addr; false for any other operand. */
    bool relativeTarget(const Operand &op, std::uint64_t addr, std::uint64_t &target) const;

    /** The category of the instruction's identity (cat_none for an invalid instruction). */
    InsnCategory getCategory() const;
    /** Operand i; an operand without a value when there is none. */
    Operand getOperand(int i) const;

private:
    enum State : unsigned char { treesBuilt, described, building };

    std::string formatAt(const std::uint64_t *addr) const;
    bool writeAttText(const std::uint64_t *addr, std::string &text) const;
    bool accessesMemory(bool store) const;
    bool inSet(MachRegister r, bool written) const;
    void getSet(std::set<RegisterAST::Ptr> &regs, bool written) const;
    std::string withMnemonic(std::string operands) const;
    std::string formatPart(unsigned i, ArchSpecificFormatter &f) const;
    /** As relativeTarget for a described operand; the offset is read from root, the tree made
     *  from the operand's parts, when there is one. */
    bool relativePartTarget(const PartOperand &op, const Expression *root, std::uint64_t addr,
                            std::uint64_t &target) const;
    /** Whether the parts still describe the first operands: they are the trees made from them. */
    bool partsMirrorTrees() const {
        return m_PartOperandCount > 0 && m_Operands.size() == m_PartOperandCount;
    }
    void buildTrees() const;
    void takeParts(const Instruction &o);

    Operation m_Op;
    Decorations m_Decorations;
    mutable std::vector<Operand> m_Operands;
    mutable std::atomic<unsigned char> m_State;
    unsigned char m_PartCount;
    unsigned char m_PartOperandCount;
    PartOperand m_PartOperands[maxPartOperands];
    Part m_Parts[maxParts];
    std::size_t m_Size;
    Architecture m_Arch;
    bool m_Valid;
    unsigned char m_Raw[maxBytes];
};

} // namespace Brennac
} // namespace Travex

#endif
