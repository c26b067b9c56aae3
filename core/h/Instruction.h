// Stand-in for the instruction library's decoded instruction: its bytes, operation and
// operands. A default-constructed instruction is the empty, invalid one that a decoder returns
// at the end of its range.
#ifndef TRAVEX_CORE_INSTRUCTION_H
#define TRAVEX_CORE_INSTRUCTION_H

#include "Operand.h"
#include "Operation.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Travex {
namespace Brennac {

class Instruction {
public:
    /** Longest byte image an instruction keeps (x86 instructions have at most 15). */
    static const unsigned maxBytes = 16;

    Instruction();
    /** A valid instruction of size bytes copied from raw (at most maxBytes are kept). */
    Instruction(const Operation &op, std::size_t size, const unsigned char *raw, Architecture arch);
    /** An invalid instruction that still covers size bytes, so that a caller sweeping a range
     *  can step over them. */
    static Instruction invalid(std::size_t size, const unsigned char *raw, Architecture arch);

    bool isValid() const { return m_Valid; }
    std::size_t size() const { return m_Size; }
    Architecture getArch() const { return m_Arch; }
    const Operation &getOperation() const { return m_Op; }
    unsigned char rawByte(unsigned i) const { return i < m_Size && i < maxBytes ? m_Raw[i] : 0; }
    const unsigned char *ptr() const { return m_Raw; }

    void appendOperand(Expression::Ptr e, bool isRead, bool isWritten, bool isImplicit = false);
    void getOperands(std::vector<Operand> &operands) const { operands = m_Operands; }
    const std::vector<Operand> &operands() const { return m_Operands; }

    /** Mnemonic and the printed explicit operands, joined as the architecture's syntax
     *  orders them; "(bad)" for an invalid instruction. */
    std::string format() const;
    /** As above for the instruction at addr: pc-relative targets print as the address they
     *  reach ("0x" and hexadecimal digits). */
    std::string format(std::uint64_t addr) const;
    /** The address a pc-relative operand reaches from addr; false for any other operand. */
    bool relativeTarget(const Operand &op, std::uint64_t addr, std::uint64_t &target) const;

private:
    std::string formatAt(const std::uint64_t *addr) const;

    Operation m_Op;
    std::vector<Operand> m_Operands;
    std::size_t m_Size;
    Architecture m_Arch;
    bool m_Valid;
    unsigned char m_Raw[maxBytes];
};

} // namespace Brennac
} // namespace Travex

#endif
