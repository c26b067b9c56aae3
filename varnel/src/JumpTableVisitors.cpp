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
        --memoryReadLayer;
        return AST::Ptr();
    }
    if (op == OMBEROperation::opAdd && memoryReadLayer >= 1 && firstAdd) {
        firstAdd = false;
        std::uint64_t base = 0;
        if (isConstant(n->child(0)) && PotentialIndexing(n->child(1)))
            base = constantValue(n->child(0));
        if (isConstant(n->child(1)) && PotentialIndexing(n->child(0)))
            base = constantValue(n->child(1));
        if (base != 0) {
            Travex::Varnel::CodeSource *cs = block->obj()->cs();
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
            if (isMultiply(op) && !foundTableBase && constantValue(k) == 1)
                return false;
            foundIndex = true;
            indexRegion = static_cast<const VariableAST *>(v.get())->val().region;
            return true;
        };
        if (indexBy(n->child(0), n->child(1)) || indexBy(n->child(1), n->child(0)))
            return AST::Ptr();
    }
    for (std::uint64_t i = 0; i < n->numChildren(); ++i)
        n->child(static_cast<std::uint32_t>(i))->accept(this);
    return AST::Ptr();
}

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
    if (n->val().op == OMBEROperation::opInvert) {
        invertFound = true;
        return AST::Ptr();
    }
    for (std::uint64_t i = 0; i < n->numChildren(); ++i)
        n->child(static_cast<std::uint32_t>(i))->accept(this);
    return AST::Ptr();
}
