// Stand-in: the code generator's abstract syntax nodes as far as the stack-modification snippets
// build them, the public snippet class that carries one, and the library's process-wide
// instance. A node records what its factory was given.
#ifndef TRAVEX_CORE_SNIPPET_H
#define TRAVEX_CORE_SNIPPET_H

#include <cstdint>
#include <memory>

class func_instance;
class AstNode;
typedef std::shared_ptr<AstNode> AstNodePtr;

class AstNode {
public:
    /** The plain stack node and the canary node. */
    enum MSpecialType { GENERIC_AST = 0, CANARY_AST = 1 };
    /** Which factory made the node. */
    enum Kind { Null, StackInsert, StackRemove, StackGeneric };

    static AstNodePtr nullNode();
    static AstNodePtr stackInsertNode(int size, MSpecialType type = GENERIC_AST);
    static AstNodePtr stackRemoveNode(int size, MSpecialType type);
    static AstNodePtr stackRemoveNode(int size, MSpecialType type, func_instance *func,
                                      bool canaryAfterPrologue, long canaryHeight);
    static AstNodePtr stackGenericNode();

    Kind kind = Null;
    int size = 0;
    MSpecialType special = GENERIC_AST;
    func_instance *func = nullptr;
    bool canaryAfterPrologue = false;
    long canaryHeight = 0;
};

/** A piece of code to insert: the node it generates from. */
class Quorin_snippet {
public:
    Quorin_snippet() : ast_wrapper(AstNode::nullNode()) {}
    virtual ~Quorin_snippet() = default;
    AstNodePtr ast_wrapper;
};

/** The library's process-wide instance; null until a tool makes one. */
class Quorin {
public:
    static Quorin *quorin;
};

#endif
