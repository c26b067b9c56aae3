#include "Operand.h"

#include "Dereference.h"

#include <functional>
#include <vector>

namespace Travex {
namespace Brennac {

namespace {

/** The registers of a tree, one node of each identity, and whether the tree is a memory access
 *  (the visitor reaches the root last). Of the nodes of one identity it keeps the one whose owner
 *  orders first, as a set of the tree's uses would give it. */
class TreeRegisters : public Visitor {
public:
    bool memory = false;

    void visit(BinaryFunction *) override { memory = false; }
    void visit(Immediate *) override { memory = false; }
    void visit(Dereference *) override { memory = true; }
    void visit(RegisterAST *r) override {
        memory = false;
        for (unsigned i = 0; i < size(); ++i) {
            RegisterAST *&have = at(i);
            if (have->getID() == r->getID()) {
                if (r->shared_from_this().owner_before(have->shared_from_this()))
                    have = r;
                return;
            }
        }
        if (n < most)
            few[n++] = r;
        else
            more.push_back(r);
    }

    unsigned size() const { return n + static_cast<unsigned>(more.size()); }
    RegisterAST *at(unsigned i) const { return i < n ? few[i] : more[i - n]; }
    RegisterAST *&at(unsigned i) { return i < n ? few[i] : more[i - n]; }
    bool has(MachRegister r) const {
        for (unsigned i = 0; i < size(); ++i)
            if (at(i)->getID() == r)
                return true;
        return false;
    }
    /** Adds each register to regs unless a register of its identity is there. */
    void addTo(std::set<RegisterAST::Ptr> &regs) const {
        for (unsigned i = 0; i < size(); ++i)
            Operand::addRegister(regs, boost::static_pointer_cast<RegisterAST>(at(i)->shared_from_this()));
    }

private:
    // Operand trees name a few registers; more go to the list.
    static const unsigned most = 6;
    RegisterAST *few[most];
    unsigned n = 0;
    std::vector<RegisterAST *> more;
};

} // namespace

bool Operand::readsMemory() const { return read && dynamic_cast<const Dereference *>(op_value.get()); }

bool Operand::writesMemory() const { return written && dynamic_cast<const Dereference *>(op_value.get()); }

void Operand::addRegister(std::set<RegisterAST::Ptr> &regs, const RegisterAST::Ptr &r) {
    for (const RegisterAST::Ptr &have : regs)
        if (have->getID() == r->getID())
            return;
    regs.insert(r);
}

template <class Use> void Operand::withRegisters(bool written, Use use) const {
    // Only a written operand gives the registers it writes.
    if (!op_value || (written && !this->written))
        return;
    TreeRegisters t;
    op_value->apply(&t);
    // Forming an address reads its registers, whether the memory is read, written or neither;
    // the registers of a memory access are those of its address.
    if (written ? !t.memory : t.memory || read)
        use(t);
}

void Operand::getReadSet(std::set<RegisterAST::Ptr> &regs) const {
    withRegisters(false, [&regs](const TreeRegisters &t) { t.addTo(regs); });
}

void Operand::getWriteSet(std::set<RegisterAST::Ptr> &regs) const {
    withRegisters(true, [&regs](const TreeRegisters &t) { t.addTo(regs); });
}

bool Operand::inSet(MachRegister r, bool written) const {
    bool found = false;
    withRegisters(written, [&found, r](const TreeRegisters &t) { found = t.has(r); });
    return found;
}

} // namespace Brennac
} // namespace Travex
