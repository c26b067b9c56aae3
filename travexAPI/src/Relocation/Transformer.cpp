/*
 * Runs a transformation over a relocation graph block by block, and manages the edges between
 * blocks.
 */
#include "Transformer.h"

#include <algorithm>
#include <iostream>

namespace Travex {
namespace Relocation {

bool Transformer::processGraph(RelocGraph *graph) {
    // The first failure ends the walk, leaving earlier blocks transformed.
    for (RelocBlock *b = graph->begin(); b; b = b->next())
        if (!process(b, graph)) {
            std::cerr << "Failed to transform trace " << b->id() << std::endl;
            return false;
        }
    return true;
}

// An edge owns both of its end objects.
RelocEdge::~RelocEdge() {
    delete src;
    delete trg;
}

RelocEdge *RelocEdges::find(Varnel::EdgeTypeEnum type) const {
    for (RelocEdge *e : edges)
        if (e->type == type)
            return e;
    return nullptr;
}

// Unlinks the edge without deleting it; an edge not in the list leaves count unchanged.
void RelocEdges::erase(RelocEdge *e) {
    auto i = std::find(edges.begin(), edges.end(), e);
    if (i == edges.end())
        return;
    edges.erase(i);
    --count;
}

} // namespace Relocation
} // namespace Travex
