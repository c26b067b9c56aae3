/*
 * Computes the width and the concrete value of expression tree nodes, recursing from a node to its
 * children. Evaluation goes through node(), which returns a stored value or has value() compute
 * one, then cuts it as the reading asks. Widths and values depend on each other: many operations
 * cut operands by width(), and the width of a sign extension is itself an evaluated child.
 * Variables and loads are resolved through the two callbacks; one that cannot be resolved adds a
 * problem and evaluation goes on with a fallback.
 */
#include "TreeEvaluator.h"

#include <algorithm>

namespace SemanticsHarness {

using Travex::AST;
using Travex::Sollux::ConstantAST;
using Travex::Sollux::OMBEROperation;
using Travex::Sollux::OmberAST;

namespace {

// Clears the bits above the width, then copies the sign bit into them: 0x80 from 8 bits becomes
// 2^128 - 0x80, which is -128 as a signed 128-bit number. Widths of 0 and of 128 or more leave the
// value as it is.
u128 signExtendFrom(u128 v, unsigned from) {
    if (from == 0 || from >= 128)
        return v;
    v &= lowBits(from);
    if ((v >> (from - 1)) & 1)
        v |= ~lowBits(from);
    return v;
}

const OmberAST *operation(const AST::Ptr &t) {
    return t->getID() == AST::V_OmberAST ? static_cast<const OmberAST *>(t.get()) : nullptr;
}

} // namespace

unsigned TreeEvaluator::width(const AST::Ptr &t) {
    auto found = widths_.find(t.get());
    if (found != widths_.end())
        return found->second;
    const unsigned w = inferWidth(t);
    widths_[t.get()] = w;
    return w;
}

unsigned TreeEvaluator::inferWidth(const AST::Ptr &t) {
    if (t->getID() == AST::V_ConstantAST) {
        const Travex::Sollux::Constant &k = static_cast<const ConstantAST &>(*t).val();
        return k.size ? unsigned(k.size) : 64;
    }
    if (t->getID() == AST::V_VariableAST) {
        u128 v;
        unsigned w = 0;
        if (leaves_.variable && leaves_.variable(t.get(), v, w))
            return w;
        problems_.push_back("unknown variable " + t->format());
        return 64;
    }
    const OmberAST *o = operation(t);
    if (!o) {
        problems_.push_back("no width for " + t->format());
        return 64;
    }
    const OMBEROperation &op = o->val();
    auto w = [&](unsigned i) { return width(o->child(i)); };
    switch (op.op) {
    case OMBEROperation::opEqZero:
        return 1;
    case OMBEROperation::opSignExtend:
        // The target width is the value of the second child, read as Wide whatever reading is
        // under way. The minimum is taken before narrowing, so a huge value gives 128 and not its
        // low 32 bits.
        return unsigned(std::min<u128>(evaluate(o->child(1)), 128));
    default:
        break;
    }
    // A size given by the builder wins over what the children would give, so this test precedes
    // the rules below.
    if (op.size)
        return unsigned(std::min<std::uint64_t>(op.size, 128));
    switch (op.op) {
    case OMBEROperation::opAdd:
    case OMBEROperation::opAnd:
    case OMBEROperation::opOr:
    case OMBEROperation::opXor:
        return std::max(w(0), w(1));
    case OMBEROperation::opIf: {
        // An unknown value (a bottom node) on one side has no width: the other side gives it,
        // and the selection evaluates wherever the condition picks that side.
        const bool unknown1 = o->child(1)->getID() == AST::V_BottomAST,
                   unknown2 = o->child(2)->getID() == AST::V_BottomAST;
        if (unknown1 != unknown2)
            return w(unknown1 ? 2 : 1);
        return std::max(w(1), w(2));
    }
    case OMBEROperation::opConcat:
    case OMBEROperation::opUMult:
    case OMBEROperation::opSMult:
        return std::min(128u, w(0) + w(1));
    default:
        return o->numChildren() ? w(0) : 64;
    }
}

// Callers read 0 as no cut at all: in the OwnWidth reading, invert of an unsized add keeps all 128
// bits, although width() would infer a width for the add.
unsigned TreeEvaluator::ownWidth(const AST::Ptr &t) {
    if (t->getID() == AST::V_ConstantAST || t->getID() == AST::V_VariableAST)
        return width(t);
    const OmberAST *o = operation(t);
    if (!o)
        return 0;
    if (o->val().op == OMBEROperation::opEqZero || o->val().op == OMBEROperation::opSignExtend ||
        o->val().size)
        return width(t);
    // A selection between values that state the same width states it too (the 1-bit truth
    // values of a condition code, for instance).
    if (o->val().op == OMBEROperation::opIf) {
        const unsigned then = ownWidth(o->child(1)), otherwise = ownWidth(o->child(2));
        return then == otherwise ? then : 0;
    }
    return 0;
}

u128 TreeEvaluator::evaluate(const AST::Ptr &tree, Reading reading) { return node(tree, reading); }

u128 TreeEvaluator::node(const AST::Ptr &t, Reading reading) {
    std::unordered_map<const AST *, u128> &known = values_[static_cast<int>(reading)];
    auto found = known.find(t.get());
    if (found != known.end())
        return found->second;
    u128 v = value(t, reading);
    if (reading == Reading::Word64)
        v &= lowBits(64);
    else if (reading == Reading::Sized)
        v &= lowBits(width(t));
    // A fallback 0 is stored like other values: asking for the node again in this reading returns
    // it without a second entry in problems().
    known[t.get()] = v;
    return v;
}

u128 TreeEvaluator::value(const AST::Ptr &t, Reading reading) {
    switch (t->getID()) {
    case AST::V_ConstantAST: {
        const Travex::Sollux::Constant &k = static_cast<const ConstantAST &>(*t).val();
        return u128(k.value) & lowBits(k.size ? unsigned(k.size) : 64);
    }
    case AST::V_VariableAST: {
        u128 v = 0;
        unsigned w = 0;
        if (leaves_.variable && leaves_.variable(t.get(), v, w))
            return v & lowBits(w);
        problems_.push_back("unknown variable " + t->format());
        return 0;
    }
    case AST::V_OmberAST:
        break;
    default:
        problems_.push_back("no value for " + t->format());
        return 0;
    }
    const OmberAST &n = static_cast<const OmberAST &>(*t);
    auto arg = [&](unsigned i) { return node(n.child(i), reading); };
    // An operand cut to its own width, for operations that look at its top bit.
    auto sized = [&](unsigned i) { return arg(i) & lowBits(width(n.child(i))); };
    // Counts are compared before narrowing, so that 2^32 + 1 does not turn into 1. They stop at
    // 128, which the shifts treat apart because C++ leaves a shift by the full width undefined.
    auto amount = [&](unsigned i) -> unsigned {
        u128 a = arg(i);
        return a >= 128 ? 128 : unsigned(a);
    };
    switch (n.val().op) {
    case OMBEROperation::opAdd:
        return arg(0) + arg(1);
    case OMBEROperation::opNegate:
    case OMBEROperation::opInvert: {
        // Zero means no cut, as Wide and Word64 leave it. Invert of the 1-bit constant 1 is 2^128
        // - 2 in Wide and 0 in OwnWidth.
        unsigned w = 0;
        if (reading == Reading::OwnWidth)
            w = ownWidth(n.child(0));
        else if (reading == Reading::OperandWidth || reading == Reading::Sized)
            w = width(n.child(0));
        const u128 a = arg(0);
        const u128 r = n.val().op == OMBEROperation::opInvert ? ~a : u128(0) - a;
        return w ? r & lowBits(w) : r;
    }
    case OMBEROperation::opAnd:
        return arg(0) & arg(1);
    case OMBEROperation::opOr:
        return arg(0) | arg(1);
    case OMBEROperation::opXor:
        return arg(0) ^ arg(1);
    case OMBEROperation::opEqZero:
        // The operand is tested as the reading gives it: for an unsized add(0xffffffff:32, 1:32),
        // Wide sees 2^32 and gives 0, while Sized sees 0 and gives 1.
        return arg(0) == 0 ? 1 : 0;
    case OMBEROperation::opIf:
        // Only bit 0 of the condition counts, and only the side it picks is evaluated here, so a
        // bottom node on the other side adds no problem.
        return (arg(0) & 1) ? arg(1) : arg(2);
    case OMBEROperation::opExtract: {
        u128 begin = arg(1), end = arg(2);
        // The end is exclusive: bits 8 to 16 of 0x1234 are 0x12. An empty range counts as a
        // problem too.
        if (begin >= end || end > 128) {
            problems_.push_back("extract of bits " + hex(begin) + " to " + hex(end));
            return 0;
        }
        return (arg(0) >> unsigned(begin)) & lowBits(unsigned(end - begin));
    }
    case OMBEROperation::opSignExtend: {
        const unsigned to = width(t);
        return signExtendFrom(arg(0), width(n.child(0))) & lowBits(to);
    }
    case OMBEROperation::opConcat:
        // The first child is the low part: concat(0x34:8, 0x12:8) is 0x1234.
        return sized(0) | (sized(1) << std::min(127u, width(n.child(0))));
    case OMBEROperation::opShl: {
        unsigned a = amount(1);
        return a >= 128 ? 0 : arg(0) << a;
    }
    case OMBEROperation::opShr: {
        unsigned a = amount(1);
        // Cutting first keeps a carry above the operand's width from being shifted down into the
        // result.
        return a >= 128 ? 0 : sized(0) >> a;
    }
    case OMBEROperation::opShrA: {
        const unsigned w = width(n.child(0));
        // A count of 127 already fills the result with the sign bit, so larger ones can stop
        // there. An 8-bit 0x80 shifted by 3 gives 0xf0.
        unsigned a = std::min(amount(1), 127u);
        return (u128(__int128(signExtendFrom(sized(0), w)) >> a)) & lowBits(w);
    }
    case OMBEROperation::opRotL:
    case OMBEROperation::opRotR: {
        const unsigned w = width(n.child(0));
        if (w == 0 || w > 128)
            return 0;
        u128 v = sized(0);
        unsigned a = unsigned(arg(1) % w);
        // A left rotation becomes a right one by the rest of the width: 0x81 in 8 bits rotated
        // left by 1 goes right by 7 and gives 0x03. The remainder keeps a count of 0 at 0.
        if (n.val().op == OMBEROperation::opRotL)
            a = (w - a) % w;
        return a == 0 ? v : ((v >> a) | (v << (w - a))) & lowBits(w);
    }
    case OMBEROperation::opUMult:
        return sized(0) * sized(1);
    case OMBEROperation::opSMult: {
        const unsigned w = width(t);
        u128 a = signExtendFrom(sized(0), width(n.child(0)));
        u128 b = signExtendFrom(sized(1), width(n.child(1)));
        // The product is cut to the node's width: 0xff:8 times 0x02:8 is -2, or 0xfffe in the 16
        // bits of an unsized node.
        return (a * b) & lowBits(w);
    }
    case OMBEROperation::opUDiv:
    case OMBEROperation::opUMod:
    case OMBEROperation::opSDiv:
    case OMBEROperation::opSMod: {
        const unsigned w = width(n.child(0));
        u128 a = sized(0), b = sized(1);
        if (b == 0) {
            problems_.push_back("division by zero in " + t->format());
            return 0;
        }
        if (n.val().op == OMBEROperation::opUDiv)
            return a / b;
        if (n.val().op == OMBEROperation::opUMod)
            return a % b;
        __int128 sa = __int128(signExtendFrom(a, w)), sb = __int128(signExtendFrom(b, width(n.child(1))));
        // The one quotient that overflows wraps, as the machines' divides do.
        if (w == 128 && sb == -1)
            return n.val().op == OMBEROperation::opSDiv ? u128(0) - a : 0;
        // The quotient rounds toward zero and the remainder takes the dividend's sign: in 8 bits,
        // -7 by 2 gives 0xfd and remainder 0xff.
        __int128 r = n.val().op == OMBEROperation::opSDiv ? sa / sb : sa % sb;
        return u128(r) & lowBits(w);
    }
    case OMBEROperation::opMSB:
    case OMBEROperation::opLSB: {
        u128 v = sized(0);
        // Zero has no set bit, and the loops below rely on finding one. For 0x50, opMSB gives 6
        // and opLSB gives 4.
        if (v == 0)
            return 0;
        unsigned i = 0;
        if (n.val().op == OMBEROperation::opMSB) {
            i = 127;
            while (!((v >> i) & 1))
                --i;
        } else {
            while (!((v >> i) & 1))
                ++i;
        }
        return i;
    }
    case OMBEROperation::opDeref: {
        const unsigned nbits = unsigned(n.val().size);
        u128 value = 0;
        // The address keeps 64 bits, so a carry out of its sum wraps: 0xffffffffffffffff + 1 loads
        // from 0.
        std::uint64_t address = static_cast<std::uint64_t>(arg(0));
        if (!leaves_.load || !leaves_.load(address, nbits, value)) {
            problems_.push_back("load of " + std::to_string(nbits) + " bits at " + hex(address) +
                                " outside memory");
            return 0;
        }
        return value;
    }
    default:
        problems_.push_back("operation the evaluator does not know: " + t->format());
        return 0;
    }
}

} // namespace SemanticsHarness
