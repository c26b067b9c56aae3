// The reference for loop finding on reducible graphs: natural loops from Boost.Graph's
// dominator tree. A back edge is an edge whose target dominates its source; the loop of a header
// is the union of the natural loops of its back edges; a loop nests directly in the smallest loop
// whose body holds its own.
#ifndef TRAVEX_TESTS_VARNEL_NATURALLOOPS_H
#define TRAVEX_TESTS_VARNEL_NATURALLOOPS_H

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dominator_tree.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace Travex {
namespace Testing {

/** Directed graph over nodes 0..n-1, node 0 the entry. */
struct Digraph {
    unsigned n = 0;
    std::vector<std::pair<unsigned, unsigned>> edges;
};

struct NaturalLoop {
    unsigned header;
    std::set<std::pair<unsigned, unsigned>> backEdges;
    std::set<unsigned> body;
    int parent = -1; // index of the directly enclosing loop, or -1
};

typedef boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS> BoostGraph;

/** Immediate dominators (idom[0] is unsigned(-1)); unreachable nodes have no dominator either. */
inline std::vector<unsigned> immediateDominators(const Digraph &g) {
    BoostGraph bg(g.n);
    for (const auto &e : g.edges)
        boost::add_edge(e.first, e.second, bg);
    typedef boost::graph_traits<BoostGraph>::vertex_descriptor V;
    std::vector<V> pred(g.n, boost::graph_traits<BoostGraph>::null_vertex());
    auto map = boost::make_iterator_property_map(pred.begin(), boost::get(boost::vertex_index, bg));
    boost::lengauer_tarjan_dominator_tree(bg, boost::vertex(0, bg), map);
    std::vector<unsigned> idom(g.n, unsigned(-1));
    for (unsigned v = 0; v < g.n; ++v)
        if (pred[v] != boost::graph_traits<BoostGraph>::null_vertex())
            idom[v] = unsigned(pred[v]);
    return idom;
}

inline bool dominates(const std::vector<unsigned> &idom, unsigned a, unsigned b) {
    for (unsigned x = b; x != unsigned(-1); x = idom[x])
        if (x == a)
            return true;
    return false;
}

/** The natural loops, ordered by header. */
inline std::vector<NaturalLoop> naturalLoops(const Digraph &g) {
    std::vector<unsigned> idom = immediateDominators(g);
    std::vector<std::vector<unsigned>> preds(g.n);
    for (const auto &e : g.edges)
        preds[e.second].push_back(e.first);
    std::map<unsigned, NaturalLoop> byHeader;
    for (const auto &e : g.edges) {
        if (!dominates(idom, e.second, e.first))
            continue;
        NaturalLoop &l = byHeader[e.second];
        l.header = e.second;
        l.backEdges.insert(e);
        l.body.insert(e.second);
        std::vector<unsigned> work;
        if (l.body.insert(e.first).second)
            work.push_back(e.first);
        while (!work.empty()) {
            unsigned x = work.back();
            work.pop_back();
            for (unsigned p : preds[x])
                if (l.body.insert(p).second)
                    work.push_back(p);
        }
    }
    std::vector<NaturalLoop> loops;
    for (auto &hl : byHeader)
        loops.push_back(hl.second);
    for (std::size_t i = 0; i < loops.size(); ++i) {
        std::size_t best = 0;
        for (std::size_t j = 0; j < loops.size(); ++j) {
            if (j == i || loops[j].body.size() <= loops[i].body.size())
                continue;
            if (!std::includes(loops[j].body.begin(), loops[j].body.end(), loops[i].body.begin(), loops[i].body.end()))
                continue;
            if (loops[i].parent < 0 || loops[j].body.size() < best) {
                loops[i].parent = int(j);
                best = loops[j].body.size();
            }
        }
    }
    return loops;
}

/** A random reducible graph: a forward graph in which every node has a predecessor before it,
 *  plus back edges from nodes to random dominators of theirs (self loops included). */
inline Digraph randomReducible(unsigned n, unsigned backEdges, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Digraph g;
    g.n = n;
    std::set<std::pair<unsigned, unsigned>> seen;
    auto add = [&](unsigned a, unsigned b) {
        if (seen.insert({a, b}).second)
            g.edges.emplace_back(a, b);
    };
    for (unsigned v = 1; v < n; ++v) {
        add(std::uniform_int_distribution<unsigned>(v > 4 ? v - 4 : 0, v - 1)(rng), v);
        if (rng() % 3 == 0)
            add(std::uniform_int_distribution<unsigned>(0, v - 1)(rng), v);
    }
    std::vector<unsigned> idom = immediateDominators(g);
    for (unsigned k = 0; k < backEdges; ++k) {
        unsigned from = std::uniform_int_distribution<unsigned>(0, n - 1)(rng);
        unsigned to = from;
        unsigned steps = rng() % 6;
        while (steps-- && idom[to] != unsigned(-1))
            to = idom[to];
        add(from, to);
    }
    return g;
}

/** A chain of n blocks, with a loop over its second half and a self loop on its first block. */
inline Digraph chainWithLoop(unsigned n) {
    Digraph g;
    g.n = n;
    for (unsigned v = 0; v + 1 < n; ++v)
        g.edges.emplace_back(v, v + 1);
    g.edges.emplace_back(n - 1, n / 2);
    g.edges.emplace_back(1, 1);
    return g;
}

} // namespace Testing
} // namespace Travex

#endif
