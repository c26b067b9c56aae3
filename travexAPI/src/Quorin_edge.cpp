/*
 * Wraps one low-level control-flow edge for API users, reporting its kind, its end blocks and an
 * instrumentation point on it. The end blocks are looked up in the owning flow graph on each call,
 * while the point is built on first request and kept. The wrapper deletes that point but neither
 * the edge nor the graph, and both are dereferenced without a null check.
 */
#include "Quorin_edge.h"

#include "Instrumenter.h"

#include <cassert>

Quorin_edge::Quorin_edge(edge_instance *e, Quorin_flowGraph *fg) : point(nullptr), edge(e), flowGraph(fg) {
    assert(e);
}

Quorin_edge::~Quorin_edge() { delete point; }

Quorin_edgeType Quorin_edge::getType() const {
    switch (edge->type()) {
    case Travex::Varnel::COND_TAKEN:
        return CondJumpTaken;
    case Travex::Varnel::COND_NOT_TAKEN:
        return CondJumpNottaken;
    case Travex::Varnel::INDIRECT:
    case Travex::Varnel::DIRECT:
        return UncondJump;
    // Any edge kind not listed above counts as no jump.
    default:
        return NonJump;
    }
}

const char *Quorin_edge::edge_type_string(Quorin_edgeType t) {
    switch (t) {
    case CondJumpTaken:
        return "CondJumpTaken";
    case CondJumpNottaken:
        return "CondJumpNottaken";
    case UncondJump:
        return "UncondJump";
    case NonJump:
        return "NonJump";
    }
    return "Invalid Edge Type";
}

Quorin_basicBlock *Quorin_edge::getSource() const { return flowGraph->findBlock(edge->src()); }

Quorin_basicBlock *Quorin_edge::getTarget() const { return flowGraph->findBlock(edge->trg()); }

Quorin_point *Quorin_edge::getPoint() {
    // Later calls return the same object, so callers must not delete it or use it after this edge
    // is gone.
    if (!point) {
        instPoint *ip = instPoint::edge(flowGraph->ll_func(), edge);
        Quorin_addressSpace *as = flowGraph->getAddSpace();
        assert(as);
        point = new Quorin_point(as, flowGraph->getFunction(), this, ip, flowGraph->ll_func()->proc());
    }
    return point;
}

namespace Travex {
namespace Ostrel {
PatchEdge *convert(const Quorin_edge *e) { return e->lowlevel_edge(); }
} // namespace Ostrel
namespace Varnel {
Edge *convert(const Quorin_edge *e) { return e->lowlevel_edge()->edge(); }
} // namespace Varnel
} // namespace Travex
