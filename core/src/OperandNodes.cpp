// Register, immediate, binary-function and dereference nodes of operand expressions.
#include "BinaryFunction.h"
#include "Dereference.h"
#include "Immediate.h"
#include "Register.h"

#include "ArchSpecificFormatters.h"

#include <cstring>

namespace Travex {
namespace Brennac {

namespace {

/** The architecture a tree without one of its own prints in: that of its first register, or
 *  x86-64 when it has none. */
Architecture archOf(const Expression &e) {
    if (const RegisterAST *r = dynamic_cast<const RegisterAST *>(&e))
        return r->getID().getArchitecture();
    std::vector<Expression::Ptr> kids;
    e.getChildren(kids);
    for (const Expression::Ptr &k : kids) {
        const Architecture a = archOf(*k);
        if (a != Arch_none)
            return a;
    }
    return Arch_none;
}

Architecture archOrDefault(const Expression &e) {
    const Architecture a = archOf(e);
    return a == Arch_none ? Arch_x86_64 : a;
}

} // namespace

// ---- RegisterAST ----

void RegisterAST::getUses(std::set<InstructionAST::Ptr> &uses) { uses.insert(shared_from_this()); }

bool RegisterAST::isUsed(InstructionAST::Ptr findMe) const { return findMe && *findMe == *this; }

std::string RegisterAST::format(Architecture arch, formatStyle) const { return printedName(m_Reg, arch); }

const std::string &RegisterAST::printedNameRef(MachRegister r, Architecture arch) {
    // A formatter prints a name the same way every time, so each thread keeps the texts it
    // made last, one slot per register number within its family and family number.
    struct Printed {
        bool made = false;
        Architecture arch = Arch_none;
        MachRegister reg;
        std::string text;
    };
    thread_local Printed printed[256];
    Printed &p = printed[(r.family() * 16 + r.number()) & 0xff];
    if (!p.made || p.reg != r || p.arch != arch) {
        p.text = ArchSpecificFormatter::getFormatter(arch).formatRegister(r.name());
        p.made = true;
        p.arch = arch;
        p.reg = r;
    }
    return p.text;
}

std::string RegisterAST::format(formatStyle how) const { return format(m_Reg.getArchitecture(), how); }

bool RegisterAST::checkRegID(MachRegister id, unsigned, unsigned) const { return id == m_Reg; }

bool RegisterAST::isStrictEqual(const InstructionAST &rhs) const {
    return static_cast<const RegisterAST &>(rhs).m_Reg == m_Reg;
}

// ---- Immediate ----

bool Immediate::isUsed(InstructionAST::Ptr findMe) const { return findMe && *findMe == *this; }

std::string Immediate::digits() const { return digitsOf(eval()); }

std::string Immediate::digitsOf(const Result &value) {
    char buf[maxDigits];
    return std::string(buf, digitsInto(value, buf));
}

unsigned Immediate::digitsInto(const Result &value, char *out) {
    const unsigned bytes = Expression::typeSize(value.type);
    std::uint64_t v = value.val;
    // A negative value of a signed type (a displacement) prints as "-" and its magnitude.
    const bool isSigned = value.type == s8 || value.type == s16 || value.type == s32 || value.type == s48 ||
                          value.type == s64;
    const bool negative = isSigned && static_cast<std::int64_t>(v) < 0;
    if (negative)
        v = 0 - v;
    else if (bytes > 0 && bytes < 8)
        v &= (std::uint64_t(1) << (8 * bytes)) - 1;
    // Lower-case hexadecimal without leading zeros, as printf's "%llx" gives it, written in
    // place from the last digit back.
    const unsigned digits = v ? (64 - static_cast<unsigned>(__builtin_clzll(v)) + 3) / 4 : 1;
    const unsigned n = digits + (negative ? 1 : 0);
    char *at = out + n;
    do {
        *--at = "0123456789abcdef"[v & 0xf];
        v >>= 4;
    } while (v);
    if (negative)
        *--at = '-';
    return n;
}

std::string Immediate::format(Architecture arch, formatStyle) const {
    return ArchSpecificFormatter::getFormatter(arch).formatImmediate(digits());
}

std::string Immediate::format(formatStyle how) const { return format(Arch_x86_64, how); }

bool Immediate::isStrictEqual(const InstructionAST &rhs) const {
    return static_cast<const Immediate &>(rhs).eval() == eval();
}

// ---- BinaryFunction ----

const char *BinaryFunction::functionName(Function f) {
    switch (f) {
    case add: return "+";
    case mult: return "*";
    case leftShift: return "<<";
    }
    return "?";
}

const Result &BinaryFunction::eval() const {
    const Result &own = Expression::eval();
    if (own.defined)
        return own;
    const Result &a = m_Arg1->eval(), &b = m_Arg2->eval();
    m_Computed = Result(own.type);
    if (a.defined && b.defined) {
        switch (m_Func) {
        case add: m_Computed.set(a.convert() + b.convert()); break;
        case mult: m_Computed.set(a.convert() * b.convert()); break;
        case leftShift: m_Computed.set(b.convert() < 64 ? a.convert() << b.convert() : 0); break;
        }
    }
    return m_Computed;
}

bool BinaryFunction::bind(Expression *expr, const Result &value) {
    if (Expression::bind(expr, value))
        return true;
    const bool left = m_Arg1->bind(expr, value);
    const bool right = m_Arg2->bind(expr, value);
    return left || right;
}

void BinaryFunction::getChildren(std::vector<InstructionAST::Ptr> &children) const {
    children.push_back(m_Arg1);
    children.push_back(m_Arg2);
}

void BinaryFunction::getChildren(std::vector<Expression::Ptr> &children) const {
    children.push_back(m_Arg1);
    children.push_back(m_Arg2);
}

void BinaryFunction::getUses(std::set<InstructionAST::Ptr> &uses) {
    m_Arg1->getUses(uses);
    m_Arg2->getUses(uses);
}

bool BinaryFunction::isUsed(InstructionAST::Ptr findMe) const {
    return (findMe && *findMe == *this) || m_Arg1->isUsed(findMe) || m_Arg2->isUsed(findMe);
}

std::string BinaryFunction::format(Architecture arch, formatStyle how) const {
    return ArchSpecificFormatter::getFormatter(arch).formatBinaryFunc(
        m_Arg1->format(arch, how), functionName(), m_Arg2->format(arch, how));
}

std::string BinaryFunction::format(formatStyle how) const { return format(archOrDefault(*this), how); }

bool BinaryFunction::checkRegID(MachRegister id, unsigned low, unsigned high) const {
    return m_Arg1->checkRegID(id, low, high) || m_Arg2->checkRegID(id, low, high);
}

void BinaryFunction::apply(Visitor *v) {
    m_Arg1->apply(v);
    m_Arg2->apply(v);
    v->visit(this);
}

bool BinaryFunction::isStrictEqual(const InstructionAST &rhs) const {
    const BinaryFunction &o = static_cast<const BinaryFunction &>(rhs);
    return m_Func == o.m_Func && *m_Arg1 == *o.m_Arg1 && *m_Arg2 == *o.m_Arg2;
}

// ---- Dereference ----

bool Dereference::bind(Expression *expr, const Result &value) {
    if (Expression::bind(expr, value))
        return true;
    return m_Addr->bind(expr, value);
}

void Dereference::getChildren(std::vector<InstructionAST::Ptr> &children) const { children.push_back(m_Addr); }

void Dereference::getChildren(std::vector<Expression::Ptr> &children) const { children.push_back(m_Addr); }

void Dereference::getUses(std::set<InstructionAST::Ptr> &uses) { m_Addr->getUses(uses); }

bool Dereference::isUsed(InstructionAST::Ptr findMe) const {
    return (findMe && *findMe == *this) || m_Addr->isUsed(findMe);
}

std::string Dereference::format(Architecture arch, formatStyle) const {
    return withSegment(m_Segment, arch,
                       ArchSpecificFormatter::getFormatter(arch).formatDeref(m_Addr->format(arch, memoryAccessStyle)));
}

std::string Dereference::withSegment(MachRegister segment, Architecture arch, std::string address) {
    if (!segment.isValid())
        return address;
    std::string text = RegisterAST::printedName(segment, arch);
    text += ':';
    // A base and index without a displacement are still unfinished here ("##base,index,scale"),
    // and behind the segment the instruction's text would not close them: they close now.
    if (address.compare(0, 2, "##") == 0) {
        text += "0x0(";
        text.append(address, 2, std::string::npos);
        text += ')';
    } else {
        text += address;
    }
    return text;
}

std::string Dereference::format(formatStyle how) const { return format(archOrDefault(*this), how); }

bool Dereference::checkRegID(MachRegister id, unsigned low, unsigned high) const {
    return m_Addr->checkRegID(id, low, high);
}

void Dereference::apply(Visitor *v) {
    m_Addr->apply(v);
    v->visit(this);
}

bool Dereference::isStrictEqual(const InstructionAST &rhs) const {
    const Dereference &o = static_cast<const Dereference &>(rhs);
    return eval().type == o.eval().type && m_Segment == o.m_Segment && *m_Addr == *o.m_Addr;
}

} // namespace Brennac
} // namespace Travex
