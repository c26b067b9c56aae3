// Stand-in for the instruction library's two-operand function node (sums and products of
// address parts, shifts).
#ifndef TRAVEX_CORE_BINARYFUNCTION_H
#define TRAVEX_CORE_BINARYFUNCTION_H

#include "Expression.h"

#include <utility>

namespace Travex {
namespace Brennac {

class BinaryFunction : public Expression {
public:
    typedef boost::shared_ptr<BinaryFunction> Ptr;
    enum Function { add, mult, leftShift };

    BinaryFunction(Expression::Ptr arg1, Expression::Ptr arg2, Result_Type t, Function f)
        : Expression(t), m_Arg1(std::move(arg1)), m_Arg2(std::move(arg2)), m_Func(f), m_Computed(t) {}
    virtual ~BinaryFunction() {}

    Function function() const { return m_Func; }
    /** The operator text: "+", "*" or "<<". */
    const char *functionName() const { return functionName(m_Func); }
    static const char *functionName(Function f);
    bool isAdd() const { return m_Func == add; }
    bool isMultiply() const { return m_Func == mult; }
    const Expression::Ptr &arg1() const { return m_Arg1; }
    const Expression::Ptr &arg2() const { return m_Arg2; }

    /** The function of both children's values once both are defined, else undefined. */
    virtual const Result &eval() const;
    /** Binds the node itself, else every matching node below it. */
    virtual bool bind(Expression *expr, const Result &value);
    virtual void getChildren(std::vector<InstructionAST::Ptr> &children) const;
    virtual void getChildren(std::vector<Expression::Ptr> &children) const;
    virtual void getUses(std::set<InstructionAST::Ptr> &uses);
    virtual bool isUsed(InstructionAST::Ptr findMe) const;
    virtual std::string format(Architecture arch, formatStyle how = defaultStyle) const;
    virtual std::string format(formatStyle how = defaultStyle) const;
    virtual bool checkRegID(MachRegister id, unsigned low = 0, unsigned high = 0) const;
    virtual void apply(Visitor *v);

protected:
    virtual bool isStrictEqual(const InstructionAST &rhs) const;

private:
    Expression::Ptr m_Arg1;
    Expression::Ptr m_Arg2;
    Function m_Func;
    mutable Result m_Computed;
};

} // namespace Brennac
} // namespace Travex

#endif
