// Stand-in for the dataflow core's graphs: nodes own the edges that touch them, edges only
// point back at their nodes, so a graph never keeps itself alive.
//
// The edge destructor is the dataflow library's own code.
#ifndef TRAVEX_CORE_GRAPH_H
#define TRAVEX_CORE_GRAPH_H

#include "Annotatable.h"

#include <boost/functional/hash.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <unordered_set>

namespace Travex {

class Edge;

class Node {
public:
    typedef boost::shared_ptr<Node> Ptr;
    typedef boost::shared_ptr<Edge> EdgePtr;
    typedef std::unordered_set<EdgePtr, boost::hash<EdgePtr> > EdgeSet;

    virtual ~Node() {}

    void addInEdge(const EdgePtr &e) { ins_.insert(e); }
    void addOutEdge(const EdgePtr &e) { outs_.insert(e); }
    const EdgeSet &ins() const { return ins_; }
    const EdgeSet &outs() const { return outs_; }

protected:
    Node() {}

private:
    EdgeSet ins_;
    EdgeSet outs_;
};

class Edge : public AnnotatableSparse {
public:
    typedef boost::shared_ptr<Edge> Ptr;

    /** A new edge from source to target; the caller adds it to the nodes' edge sets. */
    static Ptr createEdge(const Node::Ptr &source, const Node::Ptr &target) {
        return Ptr(new Edge(source, target));
    }

    /** The nodes, or empty pointers once they are gone. */
    Node::Ptr source() const { return source_.lock(); }
    Node::Ptr target() const { return target_.lock(); }

    virtual ~Edge() {
        target_.reset();
        source_.reset();
    }

protected:
    Edge(const Node::Ptr &source, const Node::Ptr &target) : source_(source), target_(target) {}

private:
    boost::weak_ptr<Node> source_;
    boost::weak_ptr<Node> target_;
};

} // namespace Travex

#endif
