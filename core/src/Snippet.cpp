/*
 * Factories for AST nodes that start from a default-constructed shared node and set only the
 * fields their kind and arguments supply.
 */
#include "Snippet.h"

Quorin *Quorin::quorin = nullptr;

// The result is an empty node, not a null pointer.
AstNodePtr AstNode::nullNode() { return std::make_shared<AstNode>(); }

AstNodePtr AstNode::stackInsertNode(int size, MSpecialType type) {
    AstNodePtr n = std::make_shared<AstNode>();
    n->kind = StackInsert;
    n->size = size;
    n->special = type;
    return n;
}

AstNodePtr AstNode::stackRemoveNode(int size, MSpecialType type) {
    // Same as the long form with no function, the canary flag off and height 0.
    return stackRemoveNode(size, type, nullptr, false, 0);
}

AstNodePtr AstNode::stackRemoveNode(int size, MSpecialType type, func_instance *func,
                                    bool canaryAfterPrologue, long canaryHeight) {
    AstNodePtr n = std::make_shared<AstNode>();
    n->kind = StackRemove;
    n->size = size;
    n->special = type;
    n->func = func;
    n->canaryAfterPrologue = canaryAfterPrologue;
    n->canaryHeight = canaryHeight;
    return n;
}

AstNodePtr AstNode::stackGenericNode() {
    AstNodePtr n = std::make_shared<AstNode>();
    n->kind = StackGeneric;
    return n;
}
