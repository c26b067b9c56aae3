/*
 * Walks the expression tree of an indirect jump's target to decide whether it reads a jump table,
 * to bound the values its parts can take, and to compute the target for one index value. The
 * visitors pass themselves to child nodes with accept(), return an empty pointer and leave their
 * findings in their own members, so callers run accept() first and look at the results afterwards.
 * The bound and read visitors key results by node address, which means the tree has to stay alive
 * while they are in use.
 */
#include "JumpTableVisitors.h"

#include "CodeSource.h"

using Travex::AST;
using Travex::Sollux::ConstantAST;
using Travex::Sollux::OMBEROperation;
using Travex::Sollux::OmberAST;
using Travex::Sollux::VariableAST;
using Travex::Varnel::parsing_printf_int;

namespace {

bool isConstant(const AST::Ptr &e) { return e->getID() == AST::V_ConstantAST; }
bool isVariable(const AST::Ptr &e) { return e->getID() == AST::V_VariableAST; }
bool isOperation(const AST::Ptr &e) { return e->getID() == AST::V_OmberAST; }

// The cast is unchecked, so callers test isConstant() first, just as they test isOperation()
// before opOf().
std::uint64_t constantValue(const AST::Ptr &e) {
    return static_cast<const ConstantAST *>(e.get())->val().value;
}

OMBEROperation::Op opOf(const AST::Ptr &e) {
    return static_cast<const OmberAST *>(e.get())->val().op;
}

bool isScaling(OMBEROperation::Op op) {
    return op == OMBEROperation::opRotL || op == OMBEROperation::opShl ||
           op == OMBEROperation::opSMult || op == OMBEROperation::opUMult;
}

bool isMultiply(OMBEROperation::Op op) {
    return op == OMBEROperation::opSMult || op == OMBEROperation::opUMult;
}

} // namespace

JumpTableFormatVisitor::JumpTableFormatVisitor(Travex::Varnel::Block *b)
    : indexRegion(), memoryReadLayer(0), block(b), incorrectFormat(false), foundTableBase(false),
      foundIndex(false), firstAdd(true) {}

// For a read of 0x4000 + x * 4, the deref raises memoryReadLayer to 1, the add accepts 0x4000 as
// the table base, and the multiplication by 4 then records the region of x as the index. The flags
// are independent: incorrectFormat can be set after foundTableBase or foundIndex, so those two
// mean nothing without it being checked.
AST::Ptr JumpTableFormatVisitor::visit(OmberAST *n) {
    const OMBEROperation::Op op = n->val().op;
    if (op == OMBEROperation::opDeref) {
        ++memoryReadLayer;
        if (memoryReadLayer > 1) {
            parsing_printf_int("More than one layer of memory accesses, not jump table format\n");
            incorrectFormat = true;
            return AST::Ptr();
        }
        n->child(0)->accept(this);
        // Lowering the count on the way out lets two reads stand side by side; only a read nested
        // inside another is rejected.
        --memoryReadLayer;
        return AST::Ptr();
    }
    if (op == OMBEROperation::opAdd && memoryReadLayer >= 1 && firstAdd) {
        // Cleared before the operands are examined, so just the first add met under a read can
        // supply the base. Later adds are merely walked through.
        firstAdd = false;
        std::uint64_t base = 0;
        // At most one of these two tests can hold, since PotentialIndexing() refuses a constant. A
        // base of 0 counts as no base.
        if (isConstant(n->child(0)) && PotentialIndexing(n->child(1)))
            base = constantValue(n->child(0));
        if (isConstant(n->child(1)) && PotentialIndexing(n->child(0)))
            base = constantValue(n->child(1));
        if (base != 0) {
            Travex::Varnel::CodeSource *cs = block->obj()->cs();
            // On 32-bit x86 only the low half forms the address: a constant held as
            // 0xffffffff80001000 is looked up as 0x80001000.
            if (cs->codeArchitecture() == Travex::Arch_x86)
                base &= 0xffffffffu;
            if (!cs->holdsAddress(base)) {
                parsing_printf_int("\ttableBase 0x%lx invalid, not jump table format\n",
                                   static_cast<unsigned long>(base));
                incorrectFormat = true;
                return AST::Ptr();
            }
            foundTableBase = true;
        }
    } else if (isScaling(op) && memoryReadLayer > 0) {
        // A multiplication by 1 met before the base is the base itself scaled, not an index.
        auto indexBy = [&](const AST::Ptr &k, const AST::Ptr &v) {
            if (!isConstant(k) || !isVariable(v))
                return false;
            // The add sets foundTableBase before its operands are visited, so a factor of 1 below
            // it is accepted as an index, as in base + x * 1 for one-byte entries.
            if (isMultiply(op) && !foundTableBase && constantValue(k) == 1)
                return false;
            foundIndex = true;
            indexRegion = static_cast<const VariableAST *>(v.get())->val().region;
            return true;
        };
        // Constant and variable may come in either order. After a match only these two leaves lie
        // below, so the walk can end.
        if (indexBy(n->child(0), n->child(1)) || indexBy(n->child(1), n->child(0)))
            return AST::Ptr();
    }
    for (std::uint64_t i = 0; i < n->numChildren(); ++i)
        n->child(static_cast<std::uint32_t>(i))->accept(this);
    return AST::Ptr();
}

// Accepts a variable, a scaling whose first operand is not itself an operation, and the negation
// of whatever it accepts. Negation appears as ~x + 1: for x = 3 that is -4 + 1 = -3, and the 1
// must be the second operand.
bool JumpTableFormatVisitor::PotentialIndexing(AST::Ptr e) {
    if (isVariable(e))
        return true;
    if (!isOperation(e))
        return false;
    const OMBEROperation::Op op = opOf(e);
    if (isScaling(op))
        return !isOperation(e->child(0));
    if (op == OMBEROperation::opAdd && isOperation(e->child(0)) &&
        opOf(e->child(0)) == OMBEROperation::opInvert && isConstant(e->child(1)) &&
        constantValue(e->child(1)) == 1)
        return PotentialIndexing(e->child(0)->child(0));
    return false;
}

AST::Ptr JumpCondVisitor::visit(OmberAST *n) {
    // Nothing below an inversion is visited, but its siblings still are. The flag is only ever
    // raised here, so one inversion is enough.
    if (n->val().op == OMBEROperation::opInvert) {
        invertFound = true;
        return AST::Ptr();
    }
    for (std::uint64_t i = 0; i < n->numChildren(); ++i)
        n->child(static_cast<std::uint32_t>(i))->accept(this);
    return AST::Ptr();
}

BoundCalcVisitor::~BoundCalcVisitor() {}

// Run accept() on the tree beforehand. Null means that nothing is known about the node; otherwise
// the map keeps ownership, so the pointer must not be deleted or used after the visitor is gone.
StridedInterval *BoundCalcVisitor::GetResultBound(AST::Ptr ast) { return boundOf(ast); }

StridedInterval *BoundCalcVisitor::boundOf(const AST::Ptr &node) const {
    auto found = bounds.find(node.get());
    return found == bounds.end() ? nullptr : found->second.get();
}

AST::Ptr BoundCalcVisitor::visit(ConstantAST *c) {
    // An 8-bit 0xf0 has bit 7 set, so ones are filled in from bit 8 upwards and it counts as -16.
    // A one-bit 1 stays 1. The limits on w also keep both shift counts in the range C++ defines.
    std::uint64_t v = c->val().value;
    const std::uint64_t w = c->val().size;
    // Sign extension from the constant's own width; widths of 0 (none given) and above 64 are
    // taken as they stand.
    if (w > 1 && w < 64 && ((v >> (w - 1)) & 1))
        v |= ~std::uint64_t(0) << w;
    parsing_printf_int("\t\tGet a constant %ld\n", static_cast<long>(v));
    bounds[c].reset(new StridedInterval(static_cast<std::int64_t>(v)));
    return AST::Ptr();
}

AST::Ptr BoundCalcVisitor::visit(VariableAST *v) {
    if (StridedInterval *b = boundFact.GetBound(v))
        bounds[v].reset(new StridedInterval(*b));
    return AST::Ptr();
}

AST::Ptr BoundCalcVisitor::visit(OmberAST *n) {
    // A bound already known for the whole expression wins over one derived from the operands,
    // which are then not visited from here.
    if (StridedInterval *b = boundFact.GetBound(n)) {
        bounds[n].reset(new StridedInterval(*b));
        return AST::Ptr();
    }
    const std::uint32_t count = static_cast<std::uint32_t>(n->numChildren());
    for (std::uint32_t i = 0; i < count; ++i)
        n->child(i)->accept(this);
    auto child = [&](std::uint32_t i) { return i < count ? boundOf(n->child(i)) : nullptr; };
    // first op second, on a copy of the first operand's bound; nothing when either is missing.
    auto binary = [&](std::uint32_t first, std::uint32_t second,
                      void (StridedInterval::*op)(const StridedInterval &)) -> std::unique_ptr<StridedInterval> {
        StridedInterval *a = child(first), *b = child(second);
        if (!a || !b)
            return nullptr;
        // The interval operators change the object they are called on. Working on a copy keeps the
        // operand's own entry intact for any other parent that shares the node.
        std::unique_ptr<StridedInterval> r(new StridedInterval(*a));
        ((*r).*op)(*b);
        return r;
    };
    std::unique_ptr<StridedInterval> result;
    switch (n->val().op) {
    case OMBEROperation::opInvert:
        if (StridedInterval *a = child(0)) {
            result.reset(new StridedInterval(*a));
            result->Not();
        }
        break;
    case OMBEROperation::opAnd:
        if (heuristicBounds) {
            parsing_printf_int("\tTry to generate bound for AND\n");
            StridedInterval *a = child(0), *b = child(1);
            // Unlike the other operations, AND goes ahead with an unknown operand, because a mask
            // limits even a value of which nothing is known: x & 7 lies between 0 and 7.
            result.reset(new StridedInterval(a ? *a : StridedInterval::top));
            result->And(b ? *b : StridedInterval::top);
        }
        break;
    case OMBEROperation::opOr: result = binary(0, 1, &StridedInterval::Or); break;
    case OMBEROperation::opAdd: result = binary(0, 1, &StridedInterval::Add); break;
    case OMBEROperation::opRotL:
    case OMBEROperation::opShl: result = binary(0, 1, &StridedInterval::ShiftLeft); break;
    case OMBEROperation::opRotR:
    case OMBEROperation::opShr: result = binary(0, 1, &StridedInterval::ShiftRight); break;
    case OMBEROperation::opDeref:
        // A one-byte read: whatever the address, the value is a byte.
        if (heuristicBounds && n->val().size == 8)
            bounds[n].reset(new StridedInterval(1, 0, 255));
        return AST::Ptr();
    // The condition, operand 0, plays no part. The value may come from either branch, so both must
    // have a bound for the result to have one.
    case OMBEROperation::opIf: result = binary(1, 2, &StridedInterval::Join); break;
    case OMBEROperation::opSMult:
    case OMBEROperation::opUMult: result = binary(0, 1, &StridedInterval::Mul); break;
    default: break;
    }
    // Top tells no more than a missing entry, so it is dropped and parents see the node as
    // unknown. Operations without a case arrive with a null result and end the same way.
    if (result && *result != StridedInterval::top)
        bounds[n] = std::move(result);
    return AST::Ptr();
}

// i is the region the index variable must match and m the entry size in bytes. Results are cached
// per node for the single index value v, so each further index needs a new visitor.
JumpTableReadVisitor::JumpTableReadVisitor(Travex::AbsRegion i, std::int64_t v, Travex::Varnel::CodeSource *c,
                                           Travex::Varnel::CodeRegion *, bool ze, int m)
    : index(i), indexValue(v), codeSource(c), targetAddress(0), readSize(m), evaluationValid(true),
      zeroExtend(ze) {}

JumpTableReadVisitor::~JumpTableReadVisitor() {}

std::int64_t JumpTableReadVisitor::valueOf(const AST::Ptr &node) const {
    auto found = values.find(node.get());
    return found == values.end() ? 0 : found->second;
}

AST::Ptr JumpTableReadVisitor::visit(ConstantAST *c) {
    std::uint64_t v = c->val().value;
    const std::uint64_t w = c->val().size;
    if (w > 1 && w < 64 && ((v >> (w - 1)) & 1))
        v |= ~std::uint64_t(0) << w;
    values.emplace(c, static_cast<std::int64_t>(v));
    return AST::Ptr();
}

AST::Ptr JumpTableReadVisitor::visit(VariableAST *v) {
    values.emplace(v, indexValue);
    // A second variable would have an unknown value, so the whole evaluation is given up, not just
    // this operand.
    if (v->val().region != index) {
        parsing_printf_int("WARNING: the jump table format AST contains a variable that is not the index\n");
        evaluationValid = false;
    }
    return AST::Ptr();
}

// With index 2, a read of 0x4000 + 2 * 4 yields 8, then 0x4008, then the entry stored there. Each
// step overwrites targetAddress, so the outermost operation, finished last, decides it; it is
// meaningful only while evaluationValid holds.
AST::Ptr JumpTableReadVisitor::visit(OmberAST *n) {
    // A node shared by two parents is evaluated once.
    if (values.count(n))
        return AST::Ptr();
    const std::uint32_t count = static_cast<std::uint32_t>(n->numChildren());
    for (std::uint32_t i = 0; i < count; ++i) {
        n->child(i)->accept(this);
        if (!evaluationValid)
            return AST::Ptr();
    }
    const std::int64_t x = count > 0 ? valueOf(n->child(0)) : 0;
    const std::int64_t y = count > 1 ? valueOf(n->child(1)) : 0;
    // Sums and products run on unsigned copies so that overflow wraps modulo 2^64 instead of being
    // undefined: 0x4000 plus an entry of -16 gives 0x3ff0. Masking shift counts with 63 likewise
    // keeps them defined.
    const std::uint64_t ux = static_cast<std::uint64_t>(x), uy = static_cast<std::uint64_t>(y);
    std::int64_t v = 0;
    switch (n->val().op) {
    case OMBEROperation::opInvert: v = static_cast<std::int64_t>(~ux); break;
    case OMBEROperation::opAnd: v = static_cast<std::int64_t>(ux & uy); break;
    case OMBEROperation::opOr: v = static_cast<std::int64_t>(ux | uy); break;
    case OMBEROperation::opAdd: v = static_cast<std::int64_t>(ux + uy); break;
    case OMBEROperation::opRotL:
    case OMBEROperation::opShl: v = static_cast<std::int64_t>(ux << (uy & 63)); break;
    case OMBEROperation::opRotR:
    case OMBEROperation::opShr: v = x >> (uy & 63); break;
    case OMBEROperation::opDeref:
        if (!PerformMemoryRead(ux, v)) {
            evaluationValid = false;
            parsing_printf_int("WARNING: invalid table entry for index value %ld\n", static_cast<long>(indexValue));
            return AST::Ptr();
        }
        break;
    case OMBEROperation::opSMult:
    case OMBEROperation::opUMult: v = static_cast<std::int64_t>(ux * uy); break;
    default:
        parsing_printf_int("WARNING: unhandled operation in the jump table format AST!\n");
        evaluationValid = false;
        break;
    }
    values.emplace(n, v);
    targetAddress = static_cast<std::uint64_t>(v);
    // Only the target is cut to 32 bits; values keeps the full result. This drops the carry of a
    // sum such as 0x8000 + 0xfffffff0 = 0x100007ff0, leaving 0x7ff0.
    if (codeSource && codeSource->addressBytes() == 4)
        targetAddress &= 0xffffffffu;
    return AST::Ptr();
}

// On failure v stays unwritten. The address must lie in code or data, and all readSize bytes must
// be available before the first is read.
bool JumpTableReadVisitor::PerformMemoryRead(Travex::Address a, std::int64_t &v) {
    if (!codeSource)
        return false;
    const unsigned w = codeSource->addressBytes();
    if (w == 4)
        a &= 0xffffffffu;
    if (!codeSource->isCodeAddress(a) && !codeSource->isDataAddress(a))
        return false;
    if (readSize != 1 && readSize != 2 && readSize != 4 && readSize != 8) {
        parsing_printf_int("Invalid memory read size %d\n", readSize);
        return false;
    }
    const std::size_t n = static_cast<std::size_t>(readSize);
    const unsigned char *p = codeSource->instructionBytes(a);
    if (!p || codeSource->bytesAvailable(a) < n)
        return false;
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // Bytes are taken from the most significant down. The bytes 78 56 34 12 give 0x12345678 in
        // little-endian order, starting at p[3], and 0x78563412 in big-endian order.
        const std::size_t at = codeSource->isBigEndian() ? k : n - 1 - k;
        word = word << 8 | p[at];
    }
    const unsigned bits = unsigned(n) * 8;
    const bool top = bits < 64 && ((word >> (bits - 1)) & 1);
    // Entries are widened to the address size: a two-byte 0xfff0 becomes -16 with 8-byte addresses
    // and 0xfffffff0 with 4-byte ones. A four-byte entry already fills a 4-byte address and is
    // left alone, as is any eight-byte entry.
    if (!zeroExtend && top) {
        if (n < 4) {
            word |= ~std::uint64_t(0) << bits;
            if (w == 4)
                word &= 0xffffffffu;
        } else if (w == 8) {
            word |= ~std::uint64_t(0) << bits;
        }
    }
    v = static_cast<std::int64_t>(word);
    return true;
}
