// Stand-in for the dataflow core's backward slicer and its slice graphs.
//
// The slicer's work lies outside; what is here is what its callers hold and release: slice
// nodes (one assignment each), the predicates' default answers, and the members a slicer owns.
// The destructors and the default widenAtPoint are the dataflow library's own code.
#ifndef TRAVEX_CORE_SLICING_H
#define TRAVEX_CORE_SLICING_H

#include "Absloc.h"
#include "Assignment.h"
#include "AssignmentConverter.h"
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

    /** Where a frame stands: a block, its instructions from the last to the first, and the
     *  position of the current one among them. */
    struct Location {
        Location() : block(nullptr), func(nullptr), current(0) {}
        Location(Varnel::Function *f, Varnel::Block *b) : block(b), func(f), current(0) {}
        Varnel::Block *block;
        Varnel::Function *func;
        std::vector<std::pair<Brennac::Instruction, std::uint64_t> > insns;
        std::size_t current;
        /** The address of the current instruction; 0 when there is none. */
        std::uint64_t addr() const { return current < insns.size() ? insns[current].second : 0; }
    };

    /** The regions a backward slice still follows, each with the elements that read it, and
     *  where the slice stands. A predicate may read, erase and extend the map and move the
     *  location backward; the slice goes on from the changed frame. */
    class SliceFrame {
    public:
        typedef std::map<AbsRegion, std::vector<Element> > ActiveMap;
        ActiveMap active;
        Location loc;
    };

    class Predicates {
    public:
        Predicates() : stopSlicing_(false), controlFlowDep_(false) {}
        virtual bool allowImprecision() { return false; }
        /** Never widen unless a predicate says otherwise. */
        virtual bool widenAtPoint(Assignment::Ptr) { return false; }
        virtual bool endAtPoint(Assignment::Ptr) { return false; }
        virtual bool followCall(Varnel::Function *, std::vector<Varnel::Function *> &, Element &) { return false; }
        virtual std::vector<Varnel::Function *> followCallBackward(Varnel::Block *, std::vector<Varnel::Function *> &,
                                                                  Element &) {
            return std::vector<Varnel::Function *>();
        }
        virtual bool addPredecessor(AbsRegion) { return true; }
        virtual bool widenAtAssignment(const AbsRegion &, const AbsRegion &) { return false; }
        virtual ~Predicates() {}
        /** Called for every assignment the slice adds, the start included; false stops it. */
        virtual bool addNodeCallback(Assignment::Ptr, std::set<Varnel::Edge *> &) { return true; }
        /** Called after every backward step; false stops the slice. */
        virtual bool modifyCurrentFrame(SliceFrame &, boost::shared_ptr<Graph>, Slicer *) { return true; }
        /** The slice does not cross an edge for which this is true. */
        virtual bool ignoreEdge(Varnel::Edge *) { return false; }

        /** The first option: once on, the slice ends with what it has. */
        bool stopSlicing() const { return stopSlicing_; }
        void setStopSlicing(bool on) { stopSlicing_ = on; }
        /** The second option: control dependences. Stepping back into a block over a
         *  conditional edge adds the block's conditional jump, with its flags active. */
        bool searchForControlFlowDep() const { return controlFlowDep_; }
        void setSearchForControlFlowDep(bool on) { controlFlowDep_ = on; }

    private:
        bool stopSlicing_;
        bool controlFlowDep_;
    };

    /** A slicer from assignment a of block in func. The two options of the dataflow core (its
     *  caches and its stack analysis) go to the converter of the instructions it walks; the
     *  walk itself is the same either way. */
    Slicer(const Assignment::Ptr &a, Varnel::Block *block, Varnel::Function *func,
           bool cache = false, bool stackAnalysis = false)
        : a_(a), b_(block), f_(func), cacheOption_(cache), stackOption_(stackAnalysis),
          converter_(cache, stackAnalysis) {}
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

    /** The backward slice from the start assignment: nodes for the assignments that define
     *  what the start (and each node in turn) reads, edges from definition to use. It walks
     *  the instructions of the start's block backward, then the source blocks of the incoming
     *  edges (not over call, return, catch or interprocedural edges, nor over an edge the
     *  predicates ignore); registers meet by region, memory by location (a stack slot by its
     *  offset, the heap by its address, every unknown address alike). Each path into a block
     *  is walked once per set of followed regions. */
    boost::shared_ptr<Graph> backwardSlice(Predicates &p);
    /** The control-flow edges the last slice crossed. */
    std::set<Varnel::Edge *> &visitedEdges() { return visitedEdges_; }
    /** Fills loc's instructions from its block, last first, and stands at the last one. */
    void getInsnsBackward(Location &loc);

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

    const std::vector<Assignment::Ptr> &convert(Varnel::Function *f, Varnel::Block *b,
                                                const Brennac::Instruction &insn, std::uint64_t addr);

    Varnel::Block *b_;
    Varnel::Function *f_;
    bool cacheOption_;
    bool stackOption_;
    AssignmentConverter converter_; // with the two options; one for the whole slice
};

} // namespace Travex

#endif
