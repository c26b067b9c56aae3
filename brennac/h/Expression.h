// Operand expressions: trees with a typed value, and the wildcard that matches any of them.
#ifndef TRAVEX_BRENNAC_EXPRESSION_H
#define TRAVEX_BRENNAC_EXPRESSION_H

#include "InstructionAST.h"
#include "Visitor.h"

#include <cassert>
#include <cstdint>

namespace Travex {
namespace Brennac {

class Expression : public InstructionAST {
public:
    typedef boost::shared_ptr<Expression> Ptr;

protected:
    /** Value 0 of type t, not defined. */
    explicit Expression(Result_Type t) : userSetValue(t) {}
    /** Value 0, not defined, typed by the register's width in bytes. */
    explicit Expression(MachRegister reg) : userSetValue(typeOfRegisterSize(reg.size())) {}

public:
    virtual ~Expression() {}

    /** The stored value (defined only once set or bound). */
    virtual const Result &eval() const;
    void setValue(const Result &knownValue) { userSetValue = knownValue; }
    /** Forgets the value; its type stays. */
    void clearValue() { userSetValue.defined = false; }
    /** Byte width of the stored type. */
    unsigned size() const;
    /** Gives the value to this node when *expr equals it (the wildcard equals anything). */
    virtual bool bind(Expression *expr, const Result &value);
    virtual void apply(Visitor *) {}
    using InstructionAST::getChildren;
    virtual void getChildren(std::vector<Expression::Ptr> &children) const = 0;
    virtual bool isFlag() const;

    /** Byte width of a value type: 0 for a code outside the 26 types. */
    static unsigned typeSize(Result_Type t);

private:
    static Result_Type typeOfRegisterSize(std::uint32_t bytes) {
        switch (bytes) {
        case 0: return bit_flag;
        case 1: return u8;
        case 2: return u16;
        case 4: return u32;
        case 8: return u64;
        // The 80-bit x87 registers keep type 13, the double of the register table (8 bytes
        // by typeSize): their values are modelled as doubles. Only an 80-bit memory operand,
        // whose size a memory access needs, has a type of its own (m80).
        case 10: return dp_float;
        case 16: return dbl128;
        case 32: return m256;
        case 64: return m512;
        case 1024: return m8192;
        default:
            assert(!"unexpected machine register size!");
            return bit_flag;
        }
    }

    Result userSetValue;
};

/** Wildcard: equal to every expression, so it serves as a pattern for any operand. */
class DummyExpr : public Expression {
public:
    DummyExpr() : Expression(u8) {}
    virtual ~DummyExpr() {}

    using Expression::getChildren;
    virtual void getChildren(std::vector<InstructionAST::Ptr> &) const {}
    virtual void getChildren(std::vector<Expression::Ptr> &) const {}
    virtual void getUses(std::set<InstructionAST::Ptr> &) {}
    virtual bool isUsed(InstructionAST::Ptr) const { return true; }
    virtual std::string format(Architecture, formatStyle = defaultStyle) const { return "[WILDCARD]"; }
    virtual std::string format(formatStyle = defaultStyle) const { return "[WILDCARD]"; }
    virtual bool checkRegID(MachRegister, unsigned = 0, unsigned = 0) const { return true; }

protected:
    virtual bool isStrictEqual(const InstructionAST &) const { return true; }
};

/** The process-wide wildcard, built at load. */
extern DummyExpr dummyExpr;

} // namespace Brennac
} // namespace Travex

#endif
