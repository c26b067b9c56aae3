// What an instruction answers about its kind, and its operands one by one.

#include "Instruction.h"

namespace Travex {
namespace Brennac {

InsnCategory Instruction::getCategory() const {
    return isValid() ? entryToCategory(static_cast<entryID>(m_Op.getID())) : cat_none;
}

Operand Instruction::getOperand(int i) const {
    const std::vector<Operand> &ops = operands();
    if (i < 0 || std::size_t(i) >= ops.size())
        return Operand(Expression::Ptr(), false, false);
    return ops[i];
}

} // namespace Brennac
} // namespace Travex
