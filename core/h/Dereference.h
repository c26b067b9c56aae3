// Stand-in for the instruction library's memory operand node: the value at an address.
#ifndef TRAVEX_CORE_DEREFERENCE_H
#define TRAVEX_CORE_DEREFERENCE_H

#include "Expression.h"

#include <utility>

namespace Travex {
namespace Brennac {

class Dereference : public Expression {
public:
    typedef boost::shared_ptr<Dereference> Ptr;

    /** The t-typed value at the address that addr computes, in the segment an override
     *  prefix names (the invalid register when there is none). The segment is no child: the
     *  address is the node's only one. */
    Dereference(Expression::Ptr addr, Result_Type t, MachRegister segment = MachRegister())
        : Expression(t), m_Addr(std::move(addr)), m_Segment(segment) {}
    virtual ~Dereference() {}

    const Expression::Ptr &address() const { return m_Addr; }
    MachRegister segment() const { return m_Segment; }

    /** Binds the node itself, else every matching node of the address. */
    virtual bool bind(Expression *expr, const Result &value);
    virtual void getChildren(std::vector<InstructionAST::Ptr> &children) const;
    virtual void getChildren(std::vector<Expression::Ptr> &children) const;
    virtual void getUses(std::set<InstructionAST::Ptr> &uses);
    virtual bool isUsed(InstructionAST::Ptr findMe) const;
    virtual std::string format(Architecture arch, formatStyle how = defaultStyle) const;
    virtual std::string format(formatStyle how = defaultStyle) const;
    virtual bool checkRegID(MachRegister id, unsigned low = 0, unsigned high = 0) const;
    virtual void apply(Visitor *v);
    /** A printed address in a segment: "%fs:" before it in AT&T syntax. */
    static std::string withSegment(MachRegister segment, Architecture arch, std::string address);

protected:
    virtual bool isStrictEqual(const InstructionAST &rhs) const;

private:
    Expression::Ptr m_Addr;
    MachRegister m_Segment;
};

} // namespace Brennac
} // namespace Travex

#endif
