// The dataflow library's expression trees.
//
// Every register or memory value that the symbolic evaluation produces is a tree of these nodes:
// a bottom node (nothing is known), a constant, a variable (an abstract region as it stood at one
// instruction address) and an operation node over ordered children. Nodes are shared: each is
// owned by reference-counted pointers with an atomic count, children are held the same way, one
// node may sit in many trees, and the last owner frees it. Each node also keeps a weak reference
// to its own owner, so code holding a plain node reference can get a new owner of it
// (shared_from_this).
//
// A node never changes after its factory made it, except through OmberAST::setChild. Owners may
// be taken and released in any thread; a tree that one thread changes with setChild must not be
// read by another at the same time.
#ifndef TRAVEX_TRXAST_H
#define TRAVEX_TRXAST_H

#include "Absloc.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "alwaysAssert.h"
#include <cstdint>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace Travex {

class ASTVisitor;

// Node kinds that only the visitor names; they belong to other parts of the toolkit.
class StackAST;
class InputVariableAST;
class ReferenceAST;
class StpAST;
class YicesAST;
class SemanticsAST;

namespace Sollux {
class BottomAST;
class ConstantAST;
class VariableAST;
class OmberAST;
} // namespace Sollux

class AST : public boost::enable_shared_from_this<AST> {
public:
    typedef boost::shared_ptr<AST> Ptr;
    typedef std::vector<Ptr> Children;

    enum ID { V_BottomAST = 1, V_ConstantAST = 2, V_VariableAST = 3, V_OmberAST = 4 };

    virtual ~AST() {}

    virtual std::uint64_t numChildren() const { return 0; }

    /** A new owner of child i. Leaves have no children: asking one is a violated precondition. */
    virtual Ptr child(std::uint32_t) const {
        TRAVEX_ASSERT(0);
        return Ptr();
    }

    virtual std::string format() const = 0;

    virtual ID getID() const = 0;

    /** Calls the visitor's visit for this node's kind and returns what it returns; children are
     *  not visited. */
    virtual Ptr accept(ASTVisitor *v);

    /** Replaces child i. Leaves have no children: calling it is a violated precondition. */
    virtual void setChild(int, Ptr) { TRAVEX_ASSERT(0); }

    /** Field-by-field equality with a node of the same kind; a node of another kind raises
     *  std::bad_cast. Use operator==, which checks the kind first. */
    virtual bool isStrictEqual(const AST &other) const = 0;

    /** Same dynamic type and equal fields; never throws for a node of another kind. */
    bool operator==(const AST &other) const {
        return typeid(*this) == typeid(other) && isStrictEqual(other);
    }
    bool operator!=(const AST &other) const { return !(*this == other); }
};

/** Walks trees by double dispatch. Every default visit looks at nothing and returns an empty
 *  pointer; a visitor that wants the whole tree walks the children itself. */
class ASTVisitor {
public:
    typedef AST::Ptr ASTPtr;

    virtual ASTPtr visit(AST *) { return ASTPtr(); }
    virtual ASTPtr visit(Sollux::BottomAST *) { return ASTPtr(); }
    virtual ASTPtr visit(Sollux::ConstantAST *) { return ASTPtr(); }
    virtual ASTPtr visit(Sollux::VariableAST *) { return ASTPtr(); }
    virtual ASTPtr visit(Sollux::OmberAST *) { return ASTPtr(); }
    virtual ASTPtr visit(StackAST *) { return ASTPtr(); }
    virtual ASTPtr visit(InputVariableAST *) { return ASTPtr(); }
    virtual ASTPtr visit(ReferenceAST *) { return ASTPtr(); }
    virtual ASTPtr visit(StpAST *) { return ASTPtr(); }
    virtual ASTPtr visit(YicesAST *) { return ASTPtr(); }
    virtual ASTPtr visit(SemanticsAST *) { return ASTPtr(); }
    virtual ~ASTVisitor() {}
};

inline AST::Ptr AST::accept(ASTVisitor *v) { return v->visit(this); }

namespace Sollux {

/** A value about which nothing is known. The flag tells a bottom value (true) from an
 *  unspecified one (false). */
class BottomAST : public AST {
public:
    typedef boost::shared_ptr<BottomAST> Ptr;

    static AST::Ptr create(bool flag) { return AST::Ptr(new BottomAST(flag)); }

    virtual ~BottomAST() {}

    bool val() const { return bottomFlag_; }

    /** "<1>" for a bottom value, "<0>" for an unspecified one. */
    virtual std::string format() const { return bottomFlag_ ? "<1>" : "<0>"; }
    virtual ID getID() const { return V_BottomAST; }
    virtual AST::Ptr accept(ASTVisitor *v) { return v->visit(this); }
    virtual bool isStrictEqual(const AST &other) const {
        return bottomFlag_ == dynamic_cast<const BottomAST &>(other).bottomFlag_;
    }

private:
    explicit BottomAST(bool flag) : bottomFlag_(flag) {}

    bool bottomFlag_;
};

/** A number and its width in bits; width 0 means none is given. The value is kept as given,
 *  without sign extension. */
struct Constant {
    Constant() : value(0), size(0) {}
    Constant(std::uint64_t v, std::uint64_t s = 0) : value(v), size(s) {}

    std::uint64_t value;
    std::uint64_t size;
};

class ConstantAST : public AST {
public:
    typedef boost::shared_ptr<ConstantAST> Ptr;

    static AST::Ptr create(const Constant &c) { return AST::Ptr(new ConstantAST(c)); }
    static AST::Ptr create(std::uint64_t value, std::uint64_t size) {
        return create(Constant(value, size));
    }

    virtual ~ConstantAST() {}

    const Constant &val() const { return constant_; }

    /** "<5:32>" for 5 of 32 bits, "<5>" without a width. */
    virtual std::string format() const {
        std::ostringstream out;
        out << "<" << constant_.value;
        if (constant_.size)
            out << ":" << constant_.size;
        out << ">";
        return out.str();
    }
    virtual ID getID() const { return V_ConstantAST; }
    virtual AST::Ptr accept(ASTVisitor *v) { return v->visit(this); }
    virtual bool isStrictEqual(const AST &other) const {
        const ConstantAST &o = dynamic_cast<const ConstantAST &>(other);
        return constant_.value == o.constant_.value && constant_.size == o.constant_.size;
    }

private:
    explicit ConstantAST(const Constant &c) : constant_(c) {}

    Constant constant_;
};

/** An abstract region as it stood at one instruction address; address 0 means none is given. */
struct Variable {
    Variable() : region(), addr(0) {}
    Variable(const AbsRegion &r, std::uint64_t a = 0) : region(r), addr(a) {}

    AbsRegion region;
    std::uint64_t addr;
};

class VariableAST : public AST {
public:
    typedef boost::shared_ptr<VariableAST> Ptr;

    static AST::Ptr create(const Variable &v) { return AST::Ptr(new VariableAST(v)); }
    static AST::Ptr create(const AbsRegion &region, std::uint64_t addr) {
        return create(Variable(region, addr));
    }

    virtual ~VariableAST() {}

    const Variable &val() const { return variable_; }

    /** "<V(region)>", or "<V(region:addr)>" with the address in lower-case hexadecimal. */
    virtual std::string format() const {
        std::ostringstream out;
        out << "<V(" << variable_.region.format();
        if (variable_.addr)
            out << ":" << std::hex << variable_.addr;
        out << ")>";
        return out.str();
    }
    virtual ID getID() const { return V_VariableAST; }
    virtual AST::Ptr accept(ASTVisitor *v) { return v->visit(this); }
    virtual bool isStrictEqual(const AST &other) const {
        const VariableAST &o = dynamic_cast<const VariableAST &>(other);
        return variable_.addr == o.variable_.addr && variable_.region == o.variable_.region;
    }

private:
    explicit VariableAST(const Variable &v) : variable_(v) {}

    Variable variable_;
};

/** The operation of an operation node and, where its builder gives one, the width in bits of its
 *  result (0 when none is given). */
struct OMBEROperation {
    enum Op : std::uint32_t {
        opNull = 0,
        opExtract,
        opInvert,
        opNegate,
        opSignExtend,
        opEqZero,
        opGenMask,
        opLSB,
        opMSB,
        opConcat,
        opAnd,
        opOr,
        opXor,
        opAdd,
        opRotL,
        opRotR,
        opShl,
        opShr,
        opShrA,
        opDeref,
        opWriteRep,
        opWrite,
        opIf,
        opSMult,
        opUMult,
        opSDiv,
        opSMod,
        opUDiv,
        opUMod,
        opExt,
        opExtMSB
    };

    OMBEROperation() : op(opNull), size(0) {}
    OMBEROperation(Op o, std::uint64_t s = 0) : op(o), size(s) {}

    /** The printed name of a code; " ??? " for a code above opExtMSB. */
    static const char *name(Op o) {
        static const char *const names[] = {
            "null", "extract", "invert", "negate", "signExtend", "eqZero?", "genMask", "LSB?",
            "MSB?", "concat", "and", "or", "xor", "add", "rotL", "rotR", "shl", "shr", "shrA",
            "deref", "writeRep", "write", "if", "sMult", "uMult", "sDiv", "sMod", "uDiv", "uMod",
            "ext", "extMSB"};
        return o <= opExtMSB ? names[o] : " ??? ";
    }

    /** "<name>", or "<name:size>" when a width is given. */
    std::string format() const {
        std::ostringstream out;
        out << "<" << name(op);
        if (size)
            out << ":" << size;
        out << ">";
        return out.str();
    }

    Op op;
    std::uint64_t size;
};

/** An operation over ordered children. It does not check that the number of children fits the
 *  code. */
class OmberAST : public AST {
public:
    typedef boost::shared_ptr<OmberAST> Ptr;

    static AST::Ptr create(const OMBEROperation &o, const AST::Ptr &a) {
        return create(o, Children{a});
    }
    static AST::Ptr create(const OMBEROperation &o, const AST::Ptr &a, const AST::Ptr &b) {
        return create(o, Children{a, b});
    }
    static AST::Ptr create(const OMBEROperation &o, const AST::Ptr &a, const AST::Ptr &b,
                           const AST::Ptr &c) {
        return create(o, Children{a, b, c});
    }
    static AST::Ptr create(const OMBEROperation &o, const Children &children) {
        return AST::Ptr(new OmberAST(o, children));
    }

    virtual ~OmberAST() {}

    const OMBEROperation &val() const { return operation_; }

    virtual std::uint64_t numChildren() const { return children_.size(); }

    virtual AST::Ptr child(std::uint32_t i) const {
        TRAVEX_ASSERT(i < children_.size());
        return children_[i];
    }

    virtual void setChild(int i, AST::Ptr c) {
        TRAVEX_ASSERT(i >= 0 && static_cast<std::size_t>(i) < children_.size());
        children_[i] = c;
    }

    /** The operation's text, then every child's text followed by a comma, in parentheses:
     *  "<add>(<1>,<2>,)". */
    virtual std::string format() const {
        std::string out = operation_.format() + "(";
        for (const AST::Ptr &c : children_)
            out += (*c).format() + ",";
        return out + ")";
    }
    virtual ID getID() const { return V_OmberAST; }
    virtual AST::Ptr accept(ASTVisitor *v) { return v->visit(this); }

    /** Code, width, number of children, then the children in order; the first difference ends
     *  the comparison. An empty child of the other node makes the nodes differ. */
    virtual bool isStrictEqual(const AST &other) const {
        const OmberAST &o = dynamic_cast<const OmberAST &>(other);
        if (operation_.op != o.operation_.op)
            return false;
        if (operation_.size != o.operation_.size)
            return false;
        if (children_.size() != o.children_.size())
            return false;
        for (std::size_t i = 0; i < children_.size(); ++i) {
            if (!o.children_[i])
                return false;
            if (!(*children_[i] == *o.children_[i]))
                return false;
        }
        return true;
    }

private:
    OmberAST(const OMBEROperation &o, const Children &children)
        : operation_(o), children_(children) {}

    OMBEROperation operation_;
    Children children_;
};

} // namespace Sollux
} // namespace Travex

#endif
