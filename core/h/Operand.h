// Stand-in for the instruction library's operand: an expression with its read and write use.
#ifndef TRAVEX_CORE_OPERAND_H
#define TRAVEX_CORE_OPERAND_H

#include "Expression.h"
#include "Register.h"

#include <set>

namespace Travex {
namespace Brennac {

class Instruction;

class Operand {
public:
    Operand(Expression::Ptr value, bool isRead, bool isWritten, bool isImplicit = false)
        : op_value(std::move(value)), read(isRead), written(isWritten), implicit(isImplicit) {}
    Operand(const Operand &) = default;
    Operand(Operand &&) noexcept = default;
    Operand &operator=(const Operand &) = default;
    Operand &operator=(Operand &&) noexcept = default;
    /** Releases the operand's share of its expression. */
    ~Operand() = default;

    const Expression::Ptr &getValue() const { return op_value; }
    bool isRead() const { return read; }
    bool isWritten() const { return written; }
    /** An operand the encoding implies rather than names (not printed). */
    bool isImplicit() const { return implicit; }
    /** A memory operand the instruction loads from or stores to. */
    bool readsMemory() const;
    bool writesMemory() const;
    /** The registers the operand reads: those of a memory operand's address always, the
     *  operand's own when it is read. Added to regs unless a register of the same identity
     *  is there. */
    void getReadSet(std::set<RegisterAST::Ptr> &regs) const;
    /** The register the operand writes, when it is a written register. */
    void getWriteSet(std::set<RegisterAST::Ptr> &regs) const;
    /** Adds r to regs unless a register of its identity is there. */
    static void addRegister(std::set<RegisterAST::Ptr> &regs, const RegisterAST::Ptr &r);
    /** The printed operand in the syntax of arch. */
    std::string format(Architecture arch) const { return op_value ? op_value->format(arch) : ""; }

private:
    friend class Instruction;
    /** Whether getWriteSet (written) or getReadSet gives a register of identity r. */
    bool inSet(MachRegister r, bool written) const;
    /** Calls use with the registers of the tree when the operand reads them (writes them). */
    template <class Use> void withRegisters(bool written, Use use) const;

    Expression::Ptr op_value;
    bool read;
    bool written;
    bool implicit;
};

} // namespace Brennac
} // namespace Travex

#endif
