// Stand-in for the instruction library's register operand node.
#ifndef TRAVEX_CORE_REGISTER_H
#define TRAVEX_CORE_REGISTER_H

#include "Expression.h"

namespace Travex {
namespace Brennac {

class RegisterAST : public Expression {
public:
    typedef boost::shared_ptr<RegisterAST> Ptr;

    explicit RegisterAST(MachRegister r, unsigned lowBit = 0, unsigned highBit = 0)
        : Expression(r), m_Reg(r), m_Low(lowBit), m_High(highBit) {}
    virtual ~RegisterAST() {}

    MachRegister getID() const { return m_Reg; }
    unsigned lowBit() const { return m_Low; }
    unsigned highBit() const { return m_High; }

    virtual void getChildren(std::vector<InstructionAST::Ptr> &) const {}
    virtual void getChildren(std::vector<Expression::Ptr> &) const {}
    virtual void getUses(std::set<InstructionAST::Ptr> &uses);
    virtual bool isUsed(InstructionAST::Ptr findMe) const;
    /** The register's qualified name through the architecture's formatter. */
    virtual std::string format(Architecture arch, formatStyle how = defaultStyle) const;
    /** As above, for the register's own architecture. */
    virtual std::string format(formatStyle how = defaultStyle) const;
    virtual bool checkRegID(MachRegister id, unsigned low = 0, unsigned high = 0) const;
    virtual void apply(Visitor *v) { v->visit(this); }

    /** The text of register r through the formatter of arch, as format(arch) prints it. */
    static std::string printedName(MachRegister r, Architecture arch) { return printedNameRef(r, arch); }
    /** As above, without a copy: the text stays valid until the thread's next request. */
    static const std::string &printedNameRef(MachRegister r, Architecture arch);

protected:
    virtual bool isStrictEqual(const InstructionAST &rhs) const;

private:
    MachRegister m_Reg;
    unsigned m_Low;
    unsigned m_High;
};

} // namespace Brennac
} // namespace Travex

#endif
