#include "Operand.h"

#include "Dereference.h"

namespace Travex {
namespace Brennac {

namespace {

/** The registers of an expression tree. */
void registersOf(const Expression::Ptr &e, std::set<RegisterAST::Ptr> &regs) {
    if (!e)
        return;
    std::set<InstructionAST::Ptr> uses;
    e->getUses(uses);
    for (const InstructionAST::Ptr &u : uses)
        if (auto r = boost::dynamic_pointer_cast<RegisterAST>(u))
            Operand::addRegister(regs, r);
}

} // namespace

bool Operand::readsMemory() const { return read && dynamic_cast<const Dereference *>(op_value.get()); }

bool Operand::writesMemory() const { return written && dynamic_cast<const Dereference *>(op_value.get()); }

void Operand::addRegister(std::set<RegisterAST::Ptr> &regs, const RegisterAST::Ptr &r) {
    for (const RegisterAST::Ptr &have : regs)
        if (have->getID() == r->getID())
            return;
    regs.insert(r);
}

void Operand::getReadSet(std::set<RegisterAST::Ptr> &regs) const {
    // Forming an address reads its registers, whether the memory is read, written or neither.
    if (auto d = dynamic_cast<const Dereference *>(op_value.get()))
        registersOf(d->address(), regs);
    else if (read)
        registersOf(op_value, regs);
}

void Operand::getWriteSet(std::set<RegisterAST::Ptr> &regs) const {
    if (written && !dynamic_cast<const Dereference *>(op_value.get()))
        registersOf(op_value, regs);
}

} // namespace Brennac
} // namespace Travex
