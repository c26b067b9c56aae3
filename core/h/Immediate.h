// Stand-in for the instruction library's immediate operand node.
#ifndef TRAVEX_CORE_IMMEDIATE_H
#define TRAVEX_CORE_IMMEDIATE_H

#include "Expression.h"

namespace Travex {
namespace Brennac {

class Immediate : public Expression {
public:
    typedef boost::shared_ptr<Immediate> Ptr;

    /** A defined value of the given type. */
    explicit Immediate(const Result &value) : Expression(value.type) { setValue(value); }
    virtual ~Immediate() {}
    static Ptr makeImmediate(const Result &value) { return Ptr(new Immediate(value)); }

    virtual void getChildren(std::vector<InstructionAST::Ptr> &) const {}
    virtual void getChildren(std::vector<Expression::Ptr> &) const {}
    virtual void getUses(std::set<InstructionAST::Ptr> &) {}
    virtual bool isUsed(InstructionAST::Ptr findMe) const;
    /** The value, cut to its type's width, as lower-case hexadecimal digits without leading
     *  zeros, through the architecture's formatter. */
    virtual std::string format(Architecture arch, formatStyle how = defaultStyle) const;
    /** As above, in AT&T syntax. */
    virtual std::string format(formatStyle how = defaultStyle) const;
    virtual void apply(Visitor *v) { v->visit(this); }

    /** The digits that an immediate of this value prints. */
    static std::string digitsOf(const Result &value);
    /** Writes those digits (at most maxDigits characters) at buf and returns their count. */
    static const unsigned maxDigits = 17;
    static unsigned digitsInto(const Result &value, char *buf);

protected:
    virtual bool isStrictEqual(const InstructionAST &rhs) const;

private:
    std::string digits() const;
};

} // namespace Brennac
} // namespace Travex

#endif
