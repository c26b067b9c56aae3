// The edges of the jump-table analysis graph: slice edges that carry the control-flow type of
// the way from one recorded assignment to the next (fall-through, conditional taken, not taken),
// which the bound-facts calculator narrows its facts by.
#ifndef TRAVEX_VARNEL_JUMPTABLEINDEXPRED_H
#define TRAVEX_VARNEL_JUMPTABLEINDEXPRED_H

#include "CFG.h"
#include "Graph.h"

#include <boost/shared_ptr.hpp>

class TypedSliceEdge : public Travex::Edge {
public:
    typedef boost::shared_ptr<TypedSliceEdge> Ptr;

    static Ptr create(const Travex::Node::Ptr &source, const Travex::Node::Ptr &target,
                      Travex::Varnel::EdgeTypeEnum type) {
        return Ptr(new TypedSliceEdge(source, target, type));
    }
    virtual ~TypedSliceEdge() {}

    Travex::Varnel::EdgeTypeEnum type() const { return static_cast<Travex::Varnel::EdgeTypeEnum>(type_); }

private:
    TypedSliceEdge(const Travex::Node::Ptr &source, const Travex::Node::Ptr &target,
                   Travex::Varnel::EdgeTypeEnum type)
        : Travex::Edge(source, target), type_(type) {}

    std::uint32_t type_;
};

#endif
