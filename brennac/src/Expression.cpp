/*
 * Gives operand nodes their owners, equality and stored value. A node with a count makes owners
 * from it, while others use Boost's own self pointer. Equality settles wildcards and type
 * mismatches first, and bind uses it to decide whether a node takes a value.
 */
#include "Expression.h"

#include <cassert>
#include <typeinfo>

namespace Travex {
namespace Brennac {

DummyExpr dummyExpr;

InstructionAST::Ptr InstructionAST::ownerFromCount() const noexcept {
    // Succeeds only while the count is above zero, so a node whose last owner is gone is not
    // revived.
    if (!m_Count->add_ref_lock())
        return Ptr();
    // The reference just taken goes to the new owner.
    return Ptr(boost::detail::sp_internal_constructor_tag(), const_cast<InstructionAST *>(this),
               boost::detail::shared_count(m_Count));
}

InstructionAST::Ptr InstructionAST::shared_from_this() {
    if (!m_Count)
        return boost::enable_shared_from_this<InstructionAST>::shared_from_this();
    Ptr p = ownerFromCount();
    if (!p)
        boost::throw_exception(boost::bad_weak_ptr());
    return p;
}

boost::shared_ptr<const InstructionAST> InstructionAST::shared_from_this() const {
    return const_cast<InstructionAST *>(this)->shared_from_this();
}

boost::weak_ptr<InstructionAST> InstructionAST::weak_from_this() noexcept {
    if (!m_Count)
        return boost::enable_shared_from_this<InstructionAST>::weak_from_this();
    // The temporary owner ends with the return, leaving a weak reference; here lost owners give an
    // empty result, not an exception.
    return ownerFromCount();
}

boost::weak_ptr<const InstructionAST> InstructionAST::weak_from_this() const noexcept {
    return const_cast<InstructionAST *>(this)->weak_from_this();
}

bool InstructionAST::operator==(const InstructionAST &rhs) const {
    if (dynamic_cast<const DummyExpr *>(this) || dynamic_cast<const DummyExpr *>(&rhs))
        return true;
    if (typeid(*this) != typeid(rhs))
        return false;
    // The dynamic types match here, so an override can cast rhs to its own class.
    return isStrictEqual(rhs);
}

bool InstructionAST::checkRegID(MachRegister, unsigned, unsigned) const { return false; }

const Result &Expression::eval() const { return userSetValue; }

unsigned Expression::typeSize(Result_Type t) {
    static const unsigned bytes[] = {1, 1, 1, 2, 2, 3, 4, 4, 6, 6, 8,
                                     8, 4, 8, 0, 0, 16, 24, 32, 0, 64, 10, 14, 28, 94, 108, 1024};
    const unsigned i = static_cast<unsigned>(t);
    // A negative code becomes a huge unsigned index, so one comparison covers both ends.
    return i < sizeof bytes / sizeof bytes[0] ? bytes[i] : 0;
}

unsigned Expression::size() const { return typeSize(userSetValue.type); }

bool Expression::bind(Expression *expr, const Result &value) {
    // Compares this node only, without searching its children; expr must not be null.
    if (*expr == *this) {
        setValue(value);
        return true;
    }
    return false;
}

bool Expression::isFlag() const { return false; }

} // namespace Brennac
} // namespace Travex
