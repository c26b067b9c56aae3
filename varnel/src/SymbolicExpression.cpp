/*
 * Turns the symbolic expression of an assignment into a smaller tree by folding constants, reading
 * constant addresses from the binary and dropping many width changes. ExpandAssignment obtains the
 * raw tree, has it simplified from the leaves up and caches the result per assignment;
 * SimplifyVisitor handles the children and SimplifyRoot the node above them. Simplifying and
 * substituting replace children in place, so a shared tree, such as a cached one, has to go
 * through DeepCopyAnAST before it is changed.
 */
#include "SymbolicExpression.h"

#include "CFG.h"
#include "Instruction.h"
#include "SymEval.h"

#include <cstdio>

using Travex::Address;
using Travex::AST;
using Travex::Sollux::BottomAST;
using Travex::Sollux::ConstantAST;
using Travex::Sollux::OMBEROperation;
using Travex::Sollux::OmberAST;
using Travex::Sollux::VariableAST;
using Travex::Varnel::parsing_printf_int;

typedef SymbolicExpression::ASTPtr ASTPtr;

namespace {

const Travex::Sollux::Constant *constantOf(const ASTPtr &e) {
    return e->getID() == AST::V_ConstantAST ? &static_cast<const ConstantAST *>(e.get())->val()
                                            : nullptr;
}

const Travex::Sollux::Variable *variableOf(const ASTPtr &e) {
    return e->getID() == AST::V_VariableAST ? &static_cast<const VariableAST *>(e.get())->val()
                                            : nullptr;
}

const OMBEROperation *operationOf(const ASTPtr &e) {
    return e->getID() == AST::V_OmberAST ? &static_cast<const OmberAST *>(e.get())->val() : nullptr;
}

bool isOp(const ASTPtr &e, OMBEROperation::Op op) {
    const OMBEROperation *o = operationOf(e);
    return o && o->op == op;
}

bool isValue(const ASTPtr &e, std::uint64_t v) {
    const Travex::Sollux::Constant *c = constantOf(e);
    return c && c->value == v;
}

unsigned addressBits(Travex::Architecture arch) {
    return arch == Travex::Arch_x86 || arch == Travex::Arch_ppc32 ? 32 : 64;
}

} // namespace

// Children are finished before their parent, so the rules in SimplifyRoot see simplified operands.
// Results travel through setChild and the returned pointer stays empty. The top node has no parent
// to receive its replacement, which is why SimplifyAnAST calls SimplifyRoot once more.
AST::Ptr SimplifyVisitor::visit(OmberAST *n) {
    for (std::uint32_t i = 0; i < n->numChildren(); ++i) {
        ASTPtr c = n->child(i);
        c->accept(this);
        n->setChild(static_cast<int>(i), symbolicExpression->SimplifyRoot(c, pcValue, keepMultiOne));
    }
    return AST::Ptr();
}

ASTPtr SymbolicExpression::SimplifyAnAST(ASTPtr e, Address pc, bool keep) {
    SimplifyVisitor v(pc, keep, this);
    e->accept(&v);
    return SimplifyRoot(e, pc, keep);
}

// Applies one rule to e alone and expects its children to be simplified already. Callers must use
// the returned tree, which can be e, one of its operands or a new node. With keep set,
// multiplications by one and shifts by zero survive.
ASTPtr SymbolicExpression::SimplifyRoot(ASTPtr e, Address pc, bool keep) {
    if (const Travex::Sollux::Variable *v = variableOf(e)) {
        // The program counter becomes the known value pc. Other variables are rebuilt from their
        // region with a fixed 0, so that two uses of the same region compare equal.
        if (v->region.absloc().isPC())
            return ConstantAST::create(pc, addressBits(v->region.absloc().reg().getArchitecture()));
        return VariableAST::create(v->region, 0);
    }
    if (const Travex::Sollux::Constant *k = constantOf(e)) {
        // A 32-bit constant with a clear sign bit means the same at 64 bits and is widened.
        // 0xfffffff0 keeps its size, because opSignExtend needs it to produce 0xfffffffffffffff0.
        if (k->size == 32 && static_cast<std::int32_t>(static_cast<std::uint32_t>(k->value)) >= 0)
            return ConstantAST::create(k->value, 64);
        return e;
    }
    const OMBEROperation *o = operationOf(e);
    if (!o || e->numChildren() == 0)
        return e;
    const ASTPtr c0 = e->child(0);
    const ASTPtr c1 = e->numChildren() > 1 ? e->child(1) : ASTPtr();
    const Travex::Sollux::Constant *k0 = constantOf(c0);
    const Travex::Sollux::Constant *k1 = c1 ? constantOf(c1) : nullptr;
    switch (o->op) {
    case OMBEROperation::opExtract:
        return k0 ? ConstantAST::create(k0->value, o->size) : c0;
    case OMBEROperation::opInvert:
        if (isOp(c0, OMBEROperation::opInvert))
            return c0->child(0);
        if (k0) {
            // A constant without a width is complemented in full, like one of 64 bits.
            std::uint64_t v = ~k0->value;
            // The mask keeps the result within the operand's width: inverting 0x0f at 8 bits gives
            // 0xf0. Widths of 64 are left out because a shift by 64 would be undefined.
            if (k0->size != 0 && k0->size < 64)
                v &= (std::uint64_t(1) << k0->size) - 1;
            return ConstantAST::create(v, k0->size);
        }
        return e;
    case OMBEROperation::opSignExtend:
        if (k0 && k1) {
            std::uint64_t v = k0->value;
            if (k0->size == 16 && (v & 0x8000))
                v = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(v)));
            else if (k0->size == 32 && (v & 0x80000000u))
                v = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
            return ConstantAST::create(v, k1->value);
        }
        return c0;
    case OMBEROperation::opConcat:
        // Child 0 holds the low bits: 0x34 and 0x12, both 8 bits wide, join to 0x1234 with 16
        // bits.
        if (k0 && k1)
            return ConstantAST::create((k1->value << (k0->size % 64)) + k0->value, k0->size + k1->size);
        if (c1 && isOp(c1, OMBEROperation::opIf))
            return e;
        return c0;
    case OMBEROperation::opAnd:
        return k0 && k1 ? ConstantAST::create(k0->value & k1->value, 64) : e;
    case OMBEROperation::opOr:
        return k0 && k1 ? ConstantAST::create(k0->value | k1->value, 64) : e;
    case OMBEROperation::opXor: {
        const Travex::Sollux::Variable *v0 = variableOf(c0);
        const Travex::Sollux::Variable *v1 = c1 ? variableOf(c1) : nullptr;
        if (v0 && v1 && v0->addr == v1->addr && v0->region == v1->region)
            return ConstantAST::create(0, 32);
        return e;
    }
    case OMBEROperation::opAdd: {
        if (k0 && k1)
            return ConstantAST::create(k0->value + k1->value, std::max(k0->size, k1->size));
        if (isValue(c0, 0) && c1)
            return c1;
        if (c1 && isValue(c1, 0))
            return c0;
        const Travex::Sollux::Variable *x = variableOf(c0);
        // Folds x + x * k into x * (k + 1), so x + x * 4 becomes x * 5. Only this order, with the
        // constant as second factor, is recognised.
        if (x && c1 && (isOp(c1, OMBEROperation::opSMult) || isOp(c1, OMBEROperation::opUMult)) &&
            c1->numChildren() == 2) {
            const Travex::Sollux::Variable *m0 = variableOf(c1->child(0));
            const Travex::Sollux::Constant *mk = constantOf(c1->child(1));
            if (m0 && mk && m0->region == x->region)
                return OmberAST::create(*operationOf(c1), c0, ConstantAST::create(mk->value + 1, mk->size));
        }
        return e;
    }
    case OMBEROperation::opRotL:
    case OMBEROperation::opShl:
        if (k0 && k1)
            return ConstantAST::create(k0->value << (k1->value % 64), 64);
        if (!k1)
            return e;
        parsing_printf_int("keep multi one %d\n", keep ? 1 : 0);
        return k1->value == 0 && !keep ? c0 : e;
    case OMBEROperation::opDeref: {
        Address value;
        // A load from a constant address becomes the value stored there. Other loads are rebuilt
        // with size 0, except 8-bit ones, so that their width no longer tells them apart.
        if (k0 && ReadMemory(k0->value, value, static_cast<int>(o->size / 8)))
            return ConstantAST::create(value, 64);
        if (o->size == 8)
            return e;
        return OmberAST::create(OMBEROperation(OMBEROperation::opDeref, 0), c0);
    }
    case OMBEROperation::opIf:
        if (k0 && e->numChildren() >= 3)
            return k0->value != 0 ? c1 : e->child(2);
        return e;
    case OMBEROperation::opSMult:
    case OMBEROperation::opUMult:
        if (k0 && k1)
            return ConstantAST::create(k0->value * k1->value, 64);
        if (isValue(c0, 1) && !keep && c1)
            return c1;
        if (c1 && isValue(c1, 1) && !keep)
            return c0;
        return e;
    case OMBEROperation::opExtMSB:
        return c0;
    default:
        return e;
    }
}

// Tests a node before descending and doesn't search the replacement, so a value may contain its
// own key without looping. e is altered in place, and one replacement node can end up under
// several parents. Variables that match no key get 1 where SimplifyRoot writes 0.
ASTPtr SymbolicExpression::SubstituteAnAST(ASTPtr e, const std::map<ASTPtr, ASTPtr> &map) {
    for (const auto &kv : map)
        if (*e == *kv.first)
            return kv.second;
    for (std::uint32_t i = 0; i < e->numChildren(); ++i)
        e->setChild(static_cast<int>(i), SubstituteAnAST(e->child(i), map));
    if (const Travex::Sollux::Variable *v = variableOf(e))
        return VariableAST::create(v->region, 1);
    return e;
}

// Rebuilds the tree node by node so that the copy can be changed freely. A node type not listed
// here is reported and returned as it is, hence shared with the original.
ASTPtr SymbolicExpression::DeepCopyAnAST(ASTPtr e) {
    switch (e->getID()) {
    case AST::V_OmberAST: {
        AST::Children children;
        for (std::uint32_t i = 0; i < e->numChildren(); ++i)
            children.push_back(DeepCopyAnAST(e->child(i)));
        return OmberAST::create(*operationOf(e), children);
    }
    case AST::V_VariableAST:
        return VariableAST::create(*variableOf(e));
    case AST::V_ConstantAST:
        return ConstantAST::create(*constantOf(e));
    case AST::V_BottomAST:
        return BottomAST::create(static_cast<const BottomAST *>(e.get())->val());
    }
    std::fprintf(stderr, "ast type %d, %s\n", static_cast<int>(e->getID()), e->format().c_str());
    return e;
}

bool SymbolicExpression::ContainAnAST(ASTPtr e, ASTPtr s) {
    if (*e == *s)
        return true;
    for (std::uint32_t i = 0; i < e->numChildren(); ++i)
        if (ContainAnAST(e->child(i), s))
            return true;
    return false;
}

// Writes out only on success. A size of 0 means the address width. With 4-byte addresses the upper
// half of a is cut first, so a sign-extended 0xffffffff80001000 is looked up as 0x80001000.
bool SymbolicExpression::ReadMemory(Address a, Address &out, int size) {
    const unsigned width = codeSource->addressBytes();
    if (width == 4)
        a &= 0xffffffffu;
    if (size == 0)
        size = static_cast<int>(width);
    if (size != 1 && size != 2 && size != 4 && size != 8)
        return false;
    if (!codeSource->isCodeAddress(a) && !codeSource->isDataAddress(a))
        return false;
    // Every byte must come from the one range that holds a; a read past its end fails.
    if (codeSource->bytesAvailable(a) < static_cast<std::size_t>(size))
        return false;
    const unsigned char *bytes = codeSource->instructionBytes(a);
    if (!bytes)
        return false;
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) {
        // Bytes 78 56 34 12 give 0x12345678 in little-endian order and 0x78563412 in big-endian
        // order.
        const int shift = codeSource->isBigEndian() ? 8 * (size - 1 - i) : 8 * i;
        v |= static_cast<std::uint64_t>(bytes[i]) << shift;
    }
    out = v;
    return true;
}

// On x86 the program counter reads as the address of the next instruction: 5 bytes at 0x1000 give
// 0x1005.
Address SymbolicExpression::PCValue(Address address, Address size, Travex::Architecture arch) {
    switch (arch) {
    case Travex::Arch_x86:
    case Travex::Arch_x86_64:
        return address + size;
    default:
        // PowerPC and AArch64 read their own address; so do the architectures without a rule.
        return address;
    }
}

// A failed expansion is cached as a null tree, so it isn't tried again. The cached tree is
// simplified with keep set, since multiplications by one can be removed later but not put back.
std::pair<SymbolicExpression::ASTPtr, bool>
SymbolicExpression::ExpandAssignment(Travex::Assignment::Ptr a, bool keepMultiOne) {
    using Travex::Varnel::parsing_printf_int;
    auto found = expandCache.find(a);
    ASTPtr cached;
    bool ok;
    if (found == expandCache.end()) {
        const Travex::Brennac::Instruction *insn = a->insn().get();
        parsing_printf_int("\t\tExpanding instruction @ %x: %s, assignment %s\n",
                           static_cast<unsigned>(a->addr()),
                           insn ? insn->format(0).c_str() : "", a->format().c_str());
        Travex::Sollux::SymEval::Result r = Travex::Sollux::SymEval::expand(a, false);
        ok = r.second;
        if (ok && r.first) {
            parsing_printf_int("Original expand: %s\n", r.first->format().c_str());
            Travex::Architecture arch = codeSource ? codeSource->codeArchitecture()
                                                   : Travex::Arch_x86_64;
            Travex::Varnel::Block *b = a->block();
            if (b && b->obj() && b->obj()->cs())
                arch = b->obj()->cs()->codeArchitecture();
            Address pc = PCValue(a->addr(), insn ? insn->size() : 0, arch);
            cached = SimplifyAnAST(r.first, pc, true);
        } else {
            if (!r.first)
                parsing_printf_int("\t\t\t expansion returned null ast\n");
            if (!ok)
                parsing_printf_int("\t\t\t expansion returned false\n");
        }
        expandCache[a] = cached;
    } else {
        cached = found->second;
        ok = static_cast<bool>(cached);
    }
    // With keepMultiOne the caller gets the cache's own tree and must not change it in place. The
    // second pass below can use 0 as pc because the first has already replaced the program
    // counter.
    if (!cached || keepMultiOne)
        return std::make_pair(cached, ok);
    // Simplifying rewrites children in place, so only a copy may lose its multiplications by one.
    return std::make_pair(SimplifyAnAST(DeepCopyAnAST(cached), 0, false), ok);
}
