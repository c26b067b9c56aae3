/*
 * Builds the snippets that change a function's stack frame: each constructor stores one AstNode in
 * ast_wrapper, then asserts that the library object exists. What tells the snippets apart is the
 * node factory and its arguments.
 */
#include "StackModExpr.h"

#include "Instrumenter.h"

#include <cassert>

namespace {

// Every snippet needs the library set up.
void requireLibrary() { assert(Quorin::quorin != NULL); }

} // namespace

Quorin_stackInsertExpr::Quorin_stackInsertExpr(int size) {
    ast_wrapper = AstNode::stackInsertNode(size, AstNode::GENERIC_AST);
    requireLibrary();
}

Quorin_stackRemoveExpr::Quorin_stackRemoveExpr(int size) {
    ast_wrapper = AstNode::stackRemoveNode(size, AstNode::GENERIC_AST);
    requireLibrary();
}

Quorin_stackMoveExpr::Quorin_stackMoveExpr() {
    ast_wrapper = AstNode::stackGenericNode();
    requireLibrary();
}

Quorin_canaryExpr::Quorin_canaryExpr() {
    // CANARY_AST marks this as a canary insertion, so the size is passed as 0; plain insertions
    // pass their own size with GENERIC_AST.
    ast_wrapper = AstNode::stackInsertNode(0, AstNode::CANARY_AST);
    requireLibrary();
}

Quorin_canaryCheckExpr::Quorin_canaryCheckExpr(Quorin_function *failFunc, bool canaryAfterPrologue,
                                               long canaryHeight) {
    // A null failFunc is passed on as a null function rather than dereferenced.
    ast_wrapper = AstNode::stackRemoveNode(0, AstNode::CANARY_AST, failFunc ? failFunc->lowlevel_func() : nullptr,
                                           canaryAfterPrologue, canaryHeight);
    requireLibrary();
}

Quorin_stackRandomizeExpr::Quorin_stackRandomizeExpr() {
    ast_wrapper = AstNode::stackGenericNode();
    requireLibrary();
}
