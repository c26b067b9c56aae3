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

#include <algorithm>
#include <unordered_set>
#include <vector>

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
    void deleteInEdge(const EdgePtr &e) { ins_.erase(e); }
    void deleteOutEdge(const EdgePtr &e) { outs_.erase(e); }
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

/** A graph over shared nodes: the node list in the order the nodes were added, and the entry
 *  and exit nodes as marked. The graph holds its nodes; the nodes hold their edges. */
class Graph {
public:
    typedef boost::shared_ptr<Graph> Ptr;
    typedef std::vector<Node::Ptr> NodeList;

    static Ptr createGraph() { return Ptr(new Graph()); }

    /** Adds n once; false when it is there already. */
    bool addNode(const Node::Ptr &n) {
        if (!members_.insert(n).second)
            return false;
        nodes_.push_back(n);
        return true;
    }
    /** The edge e (a plain edge when none is given) from source to target, the nodes added
     *  when they are not in the graph yet. */
    void insertPair(const Node::Ptr &source, const Node::Ptr &target, Edge::Ptr e = Edge::Ptr()) {
        addNode(source);
        addNode(target);
        if (!e)
            e = Edge::createEdge(source, target);
        source->addOutEdge(e);
        target->addInEdge(e);
    }
    /** Takes n and its edges out of the graph; the neighbours lose the edges too. */
    void deleteNode(const Node::Ptr &node) {
        // A copy: the caller's pointer may be one of the lists' own elements.
        const Node::Ptr n = node;
        if (!members_.erase(n))
            return;
        nodes_.erase(std::find(nodes_.begin(), nodes_.end(), n));
        entries_.erase(std::remove(entries_.begin(), entries_.end(), n), entries_.end());
        exits_.erase(std::remove(exits_.begin(), exits_.end(), n), exits_.end());
        const Node::EdgeSet ins = n->ins(), outs = n->outs();
        for (const Node::EdgePtr &e : ins) {
            if (Node::Ptr s = e->source())
                s->deleteOutEdge(e);
            n->deleteInEdge(e);
        }
        for (const Node::EdgePtr &e : outs) {
            if (Node::Ptr t = e->target())
                t->deleteInEdge(e);
            n->deleteOutEdge(e);
        }
    }

    const NodeList &allNodes() const { return nodes_; }
    const NodeList &entryNodes() const { return entries_; }
    const NodeList &exitNodes() const { return exits_; }
    void allNodes(NodeList &out) const { out = nodes_; }
    void entryNodes(NodeList &out) const { out = entries_; }
    void exitNodes(NodeList &out) const { out = exits_; }
    bool hasNode(const Node::Ptr &n) const { return members_.count(n) != 0; }
    bool isEntryNode(const Node::Ptr &n) const { return std::find(entries_.begin(), entries_.end(), n) != entries_.end(); }
    bool isExitNode(const Node::Ptr &n) const { return std::find(exits_.begin(), exits_.end(), n) != exits_.end(); }
    /** Marks n (added when missing) as an entry or exit node. */
    void insertEntryNode(const Node::Ptr &n) {
        addNode(n);
        if (!isEntryNode(n))
            entries_.push_back(n);
    }
    void insertExitNode(const Node::Ptr &n) {
        addNode(n);
        if (!isExitNode(n))
            exits_.push_back(n);
    }
    void clearEntryNodes() { entries_.clear(); }
    void clearExitNodes() { exits_.clear(); }
    /** The entry nodes become the nodes without incoming edges, the exit nodes those without
     *  outgoing ones, in node order. */
    void adjustEntryAndExitNodes() {
        entries_.clear();
        exits_.clear();
        for (const Node::Ptr &n : nodes_) {
            if (n->ins().empty())
                entries_.push_back(n);
            if (n->outs().empty())
                exits_.push_back(n);
        }
    }
    std::size_t size() const { return nodes_.size(); }

private:
    Graph() {}

    NodeList nodes_;
    std::unordered_set<Node::Ptr, boost::hash<Node::Ptr> > members_;
    NodeList entries_;
    NodeList exits_;
};

} // namespace Travex

#endif
