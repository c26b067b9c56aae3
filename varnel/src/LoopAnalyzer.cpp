/*
 * Finds a function's loops, including those with several entries, in one depth-first traversal,
 * then arranges them in a tree that also carries the functions called. analyzeLoops() has to run
 * first: the traversal leaves each block's innermost header in loopHeader, from which bodies,
 * nesting and further back edges are built before the loops go to the function.
 * createLoopHierarchy() then fetches the loops from the function to order and name the tree nodes.
 */
#include "LoopAnalyzer.h"

#include "LoopTreeNode.h"

#include <algorithm>

namespace Travex {
namespace Varnel {

LoopAnalyzer::LoopAnalyzer(const Function *f) : func(f) {
    for (Block *b : f->blocks()) {
        // Position 0 means that the block is not on the current path, which is why real positions
        // start at 1.
        dfsPathPosition[b] = 0;
        loopHeader[b] = nullptr;
    }
}

bool LoopAnalyzer::edge_sort(Edge *a, Edge *b) { return a->trg()->start() < b->trg()->start(); }

namespace {
Address smallestEntry(Loop *l) {
    std::vector<Block *> entries;
    l->getLoopEntries(entries);
    // A loop without entries is ordered as if it began at address 0.
    if (entries.empty())
        return 0;
    Address lo = entries[0]->start();
    for (Block *b : entries)
        lo = std::min(lo, b->start());
    return lo;
}
} // namespace

bool LoopAnalyzer::loop_sort(Loop *a, Loop *b) { return smallestEntry(a) < smallestEntry(b); }

// Keeps the traversal inside the function, away from calls, returns, exception handlers and edges
// without a real target.
bool LoopAnalyzer::followed(const Edge *e) {
    return !e->interproc() && !e->sinkEdge() && e->trg() && e->type() != CALL && e->type() != RET &&
           e->type() != CATCH;
}

bool LoopAnalyzer::analyzeLoops() {
    if (func->entry())
        WMZC_DFS(func->entry(), 1);
    // Turns the block-to-header links round, so that createLoops() can go from a header down to
    // its blocks.
    for (Block *b : func->blocks()) {
        Block *h = loopHeader[b];
        if (h)
            loopBody[h].insert(b);
    }
    // Starting from blocks without a header reaches the outermost loops; nested ones follow
    // through the recursion.
    for (Block *b : func->blocks())
        if (!loopHeader[b])
            createLoops(b);
    // This has to wait until the loops hold their blocks, because those blocks are what it
    // searches for edges.
    for (auto &hl : loops)
        FillMoreBackEdges(hl.second);
    for (auto &hl : loops)
        func->addLoop(hl.second);
    return true;
}

// The traversal keeps its path on an explicit stack: functions with tens of thousands of
// blocks in a row would overflow the machine stack with one frame per block.
Block *LoopAnalyzer::WMZC_DFS(Block *b0, int position) {
    struct Frame {
        Block *b;
        int position;
        std::vector<Edge *> edges;
        std::size_t next;
    };
    std::vector<Frame> path;
    auto enter = [&](Block *b, int pos) {
        visited.insert(b);
        dfsPathPosition[b] = pos;
        path.push_back(Frame{b, pos, b->targets(), 0});
        // Visiting targets by address makes the choice of header for a loop with several entries
        // independent of the order in which edges are stored.
        std::sort(path.back().edges.begin(), path.back().edges.end(), edge_sort);
    };
    auto onPath = [&](Block *b) { return dfsPathPosition[b] > 0; };
    enter(b0, position);
    for (;;) {
        Frame &f = path.back();
        if (f.next == f.edges.size()) {
            // The block's traversal ends: its innermost header goes to the block that reached it.
            dfsPathPosition[f.b] = 0;
            Block *nh = loopHeader[f.b];
            path.pop_back();
            if (path.empty())
                return nh;
            WMZC_TagHead(path.back().b, nh);
            // The parent's index still points at the edge that led here; it advances only now that
            // the child's header has been passed up.
            ++path.back().next;
            continue;
        }
        Edge *e = f.edges[f.next];
        if (!followed(e)) {
            ++f.next;
            continue;
        }
        Block *b = e->trg();
        if (!visited.count(b)) {
            // enter() may reallocate the path and leave f dangling, so the loop fetches the frame
            // afresh.
            enter(b, f.position + 1);
            continue;
        }
        Block *cur = f.b;
        ++f.next;
        if (onPath(b)) {
            // The target is still on the path, so this edge closes a loop headed by b. A block
            // that jumps to itself gets a loop too, though it is not tagged as its own header.
            Loop *&l = loops[b];
            if (!l)
                l = new Loop(func);
            WMZC_TagHead(cur, b);
            l->addEntry(b);
            l->addBackEdge(e);
            continue;
        }
        Block *h = loopHeader[b];
        if (!h)
            continue;
        // The loop around b is still open on the path, so cur can reach its header through b and
        // belongs to it as well.
        if (onPath(h)) {
            WMZC_TagHead(cur, h);
            continue;
        }
        // b re-enters a loop from outside its header: it enters that loop and every enclosing
        // loop whose header is off the path.
        loops[h]->addEntry(b);
        for (h = loopHeader[h]; h; h = loopHeader[h]) {
            if (onPath(h)) {
                WMZC_TagHead(cur, h);
                break;
            }
            loops[h]->addEntry(b);
        }
    }
}

// Merges h and its enclosing headers into the header chain of b, keeping the chain innermost
// first, that is, by falling path position. If b has a header at position 2 and h is at position
// 4, b is linked to h, and the old header is then inserted in the chain of h.
void LoopAnalyzer::WMZC_TagHead(Block *b, Block *h) {
    if (b == h || !h)
        return;
    Block *cur1 = b, *cur2 = h;
    for (;;) {
        Block *ih = loopHeader[cur1];
        if (!ih) {
            loopHeader[cur1] = cur2;
            return;
        }
        if (ih == cur2)
            return;
        if (dfsPathPosition[ih] < dfsPathPosition[cur2]) {
            loopHeader[cur1] = cur2;
            cur1 = cur2;
            cur2 = ih;
        } else
            cur1 = ih;
    }
}

void LoopAnalyzer::createLoops(Block *header) {
    auto it = loops.find(header);
    if (it == loops.end())
        return;
    Loop *loop = it->second;
    loop->insertBlock(header);
    // Each nested loop is filled by the recursion before it is attached to its parent. Blocks that
    // head no loop return from the call at once.
    for (Block *c : loopBody[header]) {
        createLoops(c);
        auto nested = loops.find(c);
        if (nested != loops.end())
            loop->insertLoop(nested->second);
        loop->insertBlock(c);
    }
}

void LoopAnalyzer::FillMoreBackEdges(Loop *loop) {
    // The traversal records edges to the header only. With several entries, jumps from the body to
    // the other entries are added here.
    for (const std::set<Block *> *blocks : {&loop->exclusiveBlocks(), &loop->childBlocks()})
        for (Block *b : *blocks)
            for (Edge *e : b->targets()) {
                if (e->interproc() || e->sinkEdge() || e->type() == CALL || e->type() == RET)
                    continue;
                if (loop->entries().count(e->trg()))
                    loop->addBackEdge(e);
            }
}

void LoopAnalyzer::createLoopHierarchy() {
    LoopTreeNode *root = new LoopTreeNode(nullptr, nullptr);
    func->setLoopTree(root);
    std::vector<Loop *> outer;
    func->getOuterLoops(outer);
    std::sort(outer.begin(), outer.end(), loop_sort);
    dfsCreateLoopHierarchy(root, outer, "");
    // A call is placed by the address of its block's last instruction, so the loop nodes must
    // already be in the tree.
    for (Block *b : func->blocks())
        for (Edge *e : b->targets()) {
            if (e->type() != CALL || !e->trg())
                continue;
            std::vector<Function *> callees;
            e->trg()->getFuncs(callees);
            for (Function *g : callees)
                insertCalleeIntoLoopHierarchy(g, b->last());
        }
}

void LoopAnalyzer::dfsCreateLoopHierarchy(LoopTreeNode *parent, std::vector<Loop *> &loops,
                                          const std::string &level) {
    for (std::size_t i = 0; i < loops.size(); ++i) {
        // Numbering starts at 1 on each level: the first loop nested in the second outer loop is
        // named loop_2.1.
        std::string index = level.empty() ? std::to_string(i + 1) : level + "." + std::to_string(i + 1);
        LoopTreeNode *node = new LoopTreeNode(loops[i], ("loop_" + index).c_str());
        parent->children.push_back(node);
        std::vector<Loop *> nested;
        loops[i]->getOuterLoops(nested);
        std::sort(nested.begin(), nested.end(), loop_sort);
        dfsCreateLoopHierarchy(node, nested, index);
    }
}

void LoopAnalyzer::insertCalleeIntoLoopHierarchy(Function *callee, Address addr) {
    LoopTreeNode *root = func->getLoopTree();
    // A callee that no loop claims hangs on the root, so it still appears in the tree.
    if (!dfsInsertCalleeIntoLoopHierarchy(root, callee, addr))
        root->callees.push_back(callee);
}

bool LoopAnalyzer::dfsInsertCalleeIntoLoopHierarchy(LoopTreeNode *node, Function *callee, Address addr) {
    if (node->loop && node->loop->containsAddress(addr)) {
        node->callees.push_back(callee);
        return true;
    }
    bool placed = false;
    // The recursive call stands before the || so that siblings are searched even after a match.
    for (LoopTreeNode *c : node->children)
        placed = dfsInsertCalleeIntoLoopHierarchy(c, callee, addr) || placed;
    return placed;
}

} // namespace Varnel
} // namespace Travex
