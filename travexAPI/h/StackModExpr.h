// The snippets that carry stack-frame modifications into the rewritten code: each builds the
// code generator's node that grows, shrinks, moves or randomizes the frame, or pushes or checks
// a canary.
#ifndef TRAVEX_TRAVEXAPI_STACKMODEXPR_H
#define TRAVEX_TRAVEXAPI_STACKMODEXPR_H

#include "Snippet.h"

class Quorin_function;

class Quorin_stackInsertExpr : public Quorin_snippet {
public:
    explicit Quorin_stackInsertExpr(int size);
};

class Quorin_stackRemoveExpr : public Quorin_snippet {
public:
    explicit Quorin_stackRemoveExpr(int size);
};

class Quorin_stackMoveExpr : public Quorin_snippet {
public:
    Quorin_stackMoveExpr();
};

class Quorin_canaryExpr : public Quorin_snippet {
public:
    Quorin_canaryExpr();
};

/** Checks the canary and calls failFunc when it changed. */
class Quorin_canaryCheckExpr : public Quorin_snippet {
public:
    Quorin_canaryCheckExpr(Quorin_function *failFunc, bool canaryAfterPrologue, long canaryHeight);
};

class Quorin_stackRandomizeExpr : public Quorin_snippet {
public:
    Quorin_stackRandomizeExpr();
};

#endif
