// The base of the passes that rewrite a relocation graph block by block, and the edge list of
// one relocation block.
#ifndef TRAVEX_TRAVEXAPI_TRANSFORMER_H
#define TRAVEX_TRAVEXAPI_TRANSFORMER_H

#include "Relocation.h"

#include <cstddef>
#include <list>

namespace Travex {
namespace Relocation {

class Transformer {
public:
    /** Runs process over the graph's blocks in order; stops at the first that fails. */
    virtual bool processGraph(RelocGraph *graph);
    virtual bool process(RelocBlock *block, RelocGraph *graph) = 0;
    virtual ~Transformer() = default;
};

/** One edge of the relocation graph; it owns its two ends. */
class RelocEdge {
public:
    RelocEdge(TargetInt *s, TargetInt *t, Varnel::EdgeTypeEnum ty) : src(s), trg(t), type(ty) {}
    ~RelocEdge();
    RelocEdge(const RelocEdge &) = delete;
    RelocEdge &operator=(const RelocEdge &) = delete;
    TargetInt *src;
    TargetInt *trg;
    Varnel::EdgeTypeEnum type;
};

/** The edges of one block, in order; the list does not own them. */
class RelocEdges {
public:
    /** The first edge of the type, or null. */
    RelocEdge *find(Varnel::EdgeTypeEnum type) const;
    bool contains(Varnel::EdgeTypeEnum type) const { return find(type) != nullptr; }
    /** Unlinks the first element holding e (e is not freed); nothing when e is not listed. */
    void erase(RelocEdge *e);
    void push_back(RelocEdge *e) {
        edges.push_back(e);
        ++count;
    }
    std::list<RelocEdge *> edges;
    std::size_t count = 0;
};

} // namespace Relocation
} // namespace Travex

#endif
