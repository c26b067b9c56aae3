// A control-flow edge of a public flow graph, with the point on it.
#ifndef TRAVEX_TRAVEXAPI_QUORIN_EDGE_H
#define TRAVEX_TRAVEXAPI_QUORIN_EDGE_H

class Quorin_basicBlock;
class Quorin_flowGraph;
class Quorin_point;
class edge_instance;

namespace Travex {
namespace Ostrel {
class PatchEdge;
}
namespace Varnel {
class Edge;
}
} // namespace Travex

enum Quorin_edgeType { CondJumpTaken = 0, CondJumpNottaken = 1, UncondJump = 2, NonJump = 3 };

class Quorin_edge {
public:
    Quorin_edge(edge_instance *e, Quorin_flowGraph *fg);
    ~Quorin_edge();
    Quorin_edge(const Quorin_edge &) = delete;
    Quorin_edge &operator=(const Quorin_edge &) = delete;

    Quorin_edgeType getType() const;
    static const char *edge_type_string(Quorin_edgeType t);
    Quorin_basicBlock *getSource() const;
    Quorin_basicBlock *getTarget() const;
    Quorin_flowGraph *getFlowGraph() const { return flowGraph; }
    void dump() {}
    /** The point on this edge, made on the first call. */
    Quorin_point *getPoint();

    edge_instance *lowlevel_edge() const { return edge; }

private:
    Quorin_point *point;
    edge_instance *edge;
    Quorin_flowGraph *flowGraph;
};

namespace Travex {
namespace Ostrel {
PatchEdge *convert(const Quorin_edge *e);
}
namespace Varnel {
Edge *convert(const Quorin_edge *e);
}
} // namespace Travex

#endif
