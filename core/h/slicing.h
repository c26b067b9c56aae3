// Stand-in for the dataflow core's backward slicer and its slice graphs.
//
// The slicer's work lies outside; what is here is what its callers hold and release: slice
// nodes (one assignment each), the predicates' default answers, and the members a slicer owns.
// The destructors and the default widenAtPoint are the dataflow library's own code.
#ifndef TRAVEX_CORE_SLICING_H
#define TRAVEX_CORE_SLICING_H

#include "Absloc.h"
#include "Assignment.h"
#include "Graph.h"
#include "Instruction.h"

#include <boost/functional/hash.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <queue>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Travex {

namespace Varnel {
class Block;
class Function;
class Edge;
} // namespace Varnel

class SliceNode : public Node {
public:
    typedef boost::shared_ptr<SliceNode> Ptr;

    static Ptr create(const Assignment::Ptr &a, Varnel::Block *block, Varnel::Function *func) {
        return Ptr(new SliceNode(a, block, func));
    }

    const Assignment::Ptr &assign() const { return a_; }
    Varnel::Block *block() const { return b_; }
    Varnel::Function *func() const { return f_; }
    /** The assignment's instruction address, 0 for a node without one. */
    std::uint64_t addr() const { return a_ ? a_->addr() : 0; }

    virtual ~SliceNode() {
        // The assignment goes first; the edge sets follow with the node base.
        a_.reset();
    }

private:
    SliceNode(const Assignment::Ptr &a, Varnel::Block *block, Varnel::Function *func)
        : b_(block), f_(func), a_(a) {}

    Varnel::Block *b_;
    Varnel::Function *f_;
    Assignment::Ptr a_;
};

class Slicer {
public:
    /** One region that the slice still follows, and where. */
    struct Element {
        Element(Varnel::Block *b, Varnel::Function *f, const AbsRegion &r, const Assignment::Ptr &p)
            : block(b), func(f), reg(r), ptr(p) {}
        Varnel::Block *block;
        Varnel::Function *func;
        AbsRegion reg;
        Assignment::Ptr ptr;

        bool operator<(const Element &o) const {
            if (ptr != o.ptr)
                return ptr < o.ptr;
            if (reg != o.reg)
                return reg < o.reg;
            if (block != o.block)
                return std::less<Varnel::Block *>()(block, o.block);
            return std::less<Varnel::Function *>()(func, o.func);
        }
    };

    /** An edge of the slice: its two nodes and the region that flows along it. */
    struct EdgeTuple {
        EdgeTuple(const SliceNode::Ptr &s, const SliceNode::Ptr &d, const AbsRegion &r)
            : source(s), target(d), reg(r) {}
        SliceNode::Ptr source;
        SliceNode::Ptr target;
        AbsRegion reg;
        bool operator==(const EdgeTuple &o) const {
            return source == o.source && target == o.target && reg == o.reg;
        }
    };

    struct EdgeTupleHasher {
        std::size_t operator()(const EdgeTuple &t) const {
            std::size_t seed = 0;
            boost::hash_combine(seed, t.source.get());
            boost::hash_combine(seed, t.target.get());
            return seed;
        }
    };

    class Predicates {
    public:
        virtual ~Predicates() {}
        /** Never widen unless a predicate says otherwise. */
        virtual bool widenAtPoint(Assignment::Ptr) { return false; }
    };

    Slicer(const Assignment::Ptr &a, Varnel::Block *block, Varnel::Function *func)
        : a_(a), b_(block), f_(func) {}
    Slicer(const Slicer &) = delete;
    Slicer &operator=(const Slicer &) = delete;

    /** The slice node of an element's assignment, made once per assignment and kept by the
     *  slicer until it is destroyed. */
    SliceNode::Ptr createNode(const Element &elem) {
        std::unordered_map<Assignment::Ptr, SliceNode::Ptr,
                           boost::hash<Assignment::Ptr> >::iterator it = created_.find(elem.ptr);
        if (it != created_.end())
            return it->second;
        SliceNode::Ptr n = SliceNode::create(elem.ptr, elem.block, elem.func);
        created_[elem.ptr] = n;
        return n;
    }

    // Destroys the members in the reverse of their declaration order and writes nothing.
    ~Slicer() {}

private:
    typedef std::vector<std::pair<Brennac::Instruction, std::uint64_t> > InsnVec;

    std::map<Varnel::Block *, InsnVec> insnCache_;
    Assignment::Ptr a_;
    std::unordered_map<Assignment::Ptr, SliceNode::Ptr, boost::hash<Assignment::Ptr> > created_;
    std::unordered_map<EdgeTuple, int, EdgeTupleHasher> unique_edges_;
    std::map<std::uint64_t, std::map<AbsRegion, std::set<Element> > > cache_;
    std::set<SliceNode::Ptr> visited_;
    std::queue<Element> work_;
    std::set<std::uint64_t> addrs_;
    std::map<Varnel::Function *, std::map<std::uint64_t, std::vector<Assignment::Ptr> > >
        convertCache_;
    std::map<Varnel::Function *, std::map<std::uint64_t, std::vector<AbsRegion> > > usedRegions_;
    std::map<Varnel::Function *, std::map<std::uint64_t, std::vector<AbsRegion> > > definedRegions_;
    boost::shared_ptr<Node> start_;
    std::set<Varnel::Edge *> visitedEdges_;

    Varnel::Block *b_;
    Varnel::Function *f_;
};

} // namespace Travex

#endif
