// What an instruction answers about its kind and the registers its operands name.

#include "Instruction.h"

#include "Dereference.h"
#include "Register.h"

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

bool Instruction::isRead(const Expression::Ptr &candidate) const {
    if (!candidate)
        return false;
    for (const Operand &op : operands()) {
        const Expression::Ptr &v = op.getValue();
        if (!v)
            continue;
        // The registers of a memory operand's address are read whether the memory is read or
        // written.
        bool memory = boost::dynamic_pointer_cast<Dereference>(v) != nullptr;
        if ((op.isRead() || memory) && v->isUsed(candidate))
            return true;
    }
    return false;
}

bool Instruction::isWritten(const Expression::Ptr &candidate) const {
    if (!candidate)
        return false;
    for (const Operand &op : operands()) {
        auto r = boost::dynamic_pointer_cast<RegisterAST>(op.getValue());
        if (op.isWritten() && r && r->isUsed(candidate))
            return true;
    }
    return false;
}

} // namespace Brennac
} // namespace Travex
