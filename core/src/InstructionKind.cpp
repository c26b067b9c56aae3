// What an instruction answers about its kind, and its operands one by one.

#include "Instruction.h"

namespace Travex {
namespace Brennac {

namespace {

// A PowerPC branch's category by its word, which tells the link and register forms apart
// where the identity does not: a link form is a call, bclr without link a return, the other
// branches branches.
InsnCategory powerBranchCategory(const Instruction &insn, InsnCategory byIdentity) {
    if (byIdentity != cat_branch || insn.size() != 4)
        return byIdentity;
    const unsigned char *p = insn.ptr();
    const std::uint32_t word = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                               (std::uint32_t(p[2]) << 8) | p[3];
    if (word & 1)
        return cat_call;
    if ((word >> 26) == 19 && ((word >> 1) & 0x3ff) == 16)
        return cat_return;
    return cat_branch;
}

} // namespace

InsnCategory Instruction::getCategory() const {
    if (!isValid())
        return cat_none;
    const InsnCategory byIdentity = entryToCategory(static_cast<entryID>(m_Op.getID()));
    // The 32-bit PowerPC decoder's words are big-endian.
    return m_Arch == Arch_ppc32 ? powerBranchCategory(*this, byIdentity) : byIdentity;
}

Operand Instruction::getOperand(int i) const {
    const std::vector<Operand> &ops = operands();
    if (i < 0 || std::size_t(i) >= ops.size())
        return Operand(Expression::Ptr(), false, false);
    return ops[i];
}

} // namespace Brennac
} // namespace Travex
