/*
 * Holds the control-flow graph of parsed code and answers questions about it. A CodeObject indexes
 * functions and blocks by region and start address; functions, blocks, edges and loops refer to
 * each other by plain pointers. A block stores only the addresses of its instructions and decodes
 * them from its region on request. A function keeps its blocks sorted by start address, which its
 * extents depend on. Loops nest through insertLoop, which moves a child's blocks out of the
 * parent's exclusive set.
 */
#include "CFG.h"

#include "CFGFactory.h"
#include "InstructionDecoder.h"
#include "LoopTreeNode.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

int trx_debug_parsing = 0;
bool trx_debug_initialized = false;

namespace Travex {
namespace Varnel {

// Each link's prev holds the address of the pointer that leads to it, either m_Head or the
// previous link's next, so unlink needs neither the list nor a special case for the head. The
// object must not be in a list already, as both its links are overwritten.
void ParseList::push_front(ParseLink *o) {
    o->next = m_Head;
    if (m_Head != ParseLink::unlinkedNext())
        m_Head->prev = &o->next;
    o->prev = &m_Head;
    m_Head = o;
}

// The end of a list is the unlinked mark itself, so unlinking the last object leaves the mark
// in the word that pointed to it.
void ParseList::unlink(ParseLink *o) {
    if (o->next != ParseLink::unlinkedNext())
        o->next->prev = o->prev;
    if (o->prev != ParseLink::unlinkedPrev())
        *o->prev = o->next;
    // With both marks restored, unlinking the same object again does nothing.
    o->next = ParseLink::unlinkedNext();
    o->prev = ParseLink::unlinkedPrev();
}

Edge::~Edge() = default;

// A new block is empty, with its end and last instruction at its start, until setInsns fills it.
// The function may be null.
Block::Block(CodeObject *obj, CodeRegion *region, Address start, Function *f)
    : _obj(obj), _region(region), _start(start), _end(start), _lastInsn(start) {
    if (f)
        _funcs.push_back(f);
}

Block::~Block() = default;

// Drops the pointer from this block only; the edge itself and the block at its other end are
// untouched.
void Block::removeSource(Edge *e) { _srclist.erase(std::remove(_srclist.begin(), _srclist.end(), e), _srclist.end()); }
void Block::removeTarget(Edge *e) { _trglist.erase(std::remove(_trglist.begin(), _trglist.end(), e), _trglist.end()); }

void Block::getFuncs(std::vector<Function *> &out) const { out.insert(out.end(), _funcs.begin(), _funcs.end()); }

void Block::addFunc(Function *f) {
    if (std::find(_funcs.begin(), _funcs.end(), f) == _funcs.end())
        _funcs.push_back(f);
}

void Block::removeFunc(Function *f) { _funcs.erase(std::remove(_funcs.begin(), _funcs.end(), f), _funcs.end()); }

// Decodes afresh on each call and replaces whatever out held at the same addresses. A block
// without a region adds nothing.
void Block::getInsns(std::map<Address, Brennac::Instruction> &out) const {
    if (!_region)
        return;
    for (Address a : _insns) {
        // Near the end of a region the decoder is given only the bytes that remain, so it cannot
        // read past them.
        std::size_t n = std::min<std::size_t>(_region->bytesAvailable(a), Brennac::InstructionDecoder::maxInstructionLength);
        if (!n)
            continue;
        Brennac::InstructionDecoder d(_region->instructionBytes(a), n, _region->codeArchitecture());
        out[a] = d.decode();
    }
}

// The addresses must be in ascending order, because the last one is taken as the last instruction.
void Block::setInsns(std::vector<Address> addrs, Address end) {
    _insns = std::move(addrs);
    _end = end;
    _lastInsn = _insns.empty() ? _start : _insns.back();
}

Function::Function(Address entry, std::string name, CodeObject *obj, CodeRegion *region, InstructionSource *isrc)
    : _start(entry), _name(std::move(name)), _obj(obj), _region(region), _isrc(isrc), _src(RT), _entry(nullptr),
      _loop_root(nullptr), _rs(UNSET), _is_leaf(false), _ra_save(0), _slice_flag(0) {}

// The loops and the loop tree belong to the function; its blocks do not and are left alone.
Function::~Function() {
    delete _loop_root;
    for (Loop *l : _loops)
        delete l;
}

// The set filters out repeats before the sorted insertion. The binary search relies on the list
// being in order; if start addresses change, sortBlocks has to restore it first.
void Function::addBlock(Block *b) {
    if (!_blockSet.insert(b).second)
        return;
    auto at = std::upper_bound(_blockList.begin(), _blockList.end(), b,
                               [](const Block *x, const Block *y) { return x->start() < y->start(); });
    _blockList.insert(at, b);
}

void Function::sortBlocks() {
    std::stable_sort(_blockList.begin(), _blockList.end(),
                     [](const Block *x, const Block *y) { return x->start() < y->start(); });
}

// Merges blocks that touch or overlap: [0x10,0x20), [0x20,0x30) and [0x40,0x50) give 0x10-0x30 and
// 0x40-0x50. The list must be sorted, since each block is compared with the latest extent alone.
std::vector<FuncExtent> Function::extents() const {
    std::vector<FuncExtent> out;
    for (const Block *b : _blockList) {
        if (b->end() == b->start())
            continue;
        if (!out.empty() && b->start() <= out.back().end)
            out.back().end = std::max(out.back().end, b->end());
        else
            out.push_back(FuncExtent{b->start(), b->end()});
    }
    return out;
}

// Besides plain calls this takes in other edges that leave the function, such as a jump into
// another one, but no returns.
std::vector<Edge *> Function::callEdges() const {
    std::vector<Edge *> out;
    for (const Block *b : _blockList)
        for (Edge *e : b->targets())
            if (e->type() == CALL || (e->interproc() && e->type() != RET))
                out.push_back(e);
    return out;
}

// A block with no targets, or with nothing but call edges, counts as an exit because leaves starts
// out true. One return or non-call edge out of the function settles it, even beside an internal
// branch; a call with a fallthrough edge inside the function is no exit.
std::vector<Block *> Function::exitBlocks() const {
    std::vector<Block *> out;
    for (Block *b : _blockList) {
        bool leaves = true;
        for (const Edge *e : b->targets()) {
            if (e->type() == RET || (e->interproc() && e->type() != CALL)) {
                leaves = true;
                break;
            }
            if (e->type() != CALL)
                leaves = false;
        }
        if (leaves)
            out.push_back(b);
    }
    return out;
}

std::vector<Block *> Function::returnBlocks() const {
    std::vector<Block *> out;
    for (Block *b : _blockList)
        for (const Edge *e : b->targets())
            if (e->type() == RET) {
                out.push_back(b);
                break;
            }
    return out;
}

void Function::getOuterLoops(std::vector<Loop *> &out) const {
    for (Loop *l : _loops)
        if (!l->parent())
            out.push_back(l);
}

// Takes ownership of root and frees the earlier tree; passing the current root again must not
// delete it.
void Function::setLoopTree(LoopTreeNode *root) const {
    if (root != _loop_root)
        delete _loop_root;
    _loop_root = root;
}

// A block already held by a child loop stays out of the exclusive set, which keeps the two sets
// disjoint.
void Loop::insertBlock(Block *b) {
    if (!_childBlocks.count(b))
        _exclusiveBlocks.insert(b);
}

// Nest the inner loops first: the loops and blocks of l are copied as they stand now, and what l
// gains later does not reach this loop. Inserting a loop into itself or a second time has no
// effect.
void Loop::insertLoop(Loop *l) {
    if (l == this || !_childLoops.insert(l).second)
        return;
    l->_parent = this;
    _containedLoops.insert(l);
    _containedLoops.insert(l->_containedLoops.begin(), l->_containedLoops.end());
    for (const std::set<Block *> *s : {&l->_exclusiveBlocks, &l->_childBlocks})
        for (Block *b : *s) {
            _childBlocks.insert(b);
            _exclusiveBlocks.erase(b);
        }
}

// The count returned includes whatever out held before the call, as the entries are appended.
int Loop::getLoopEntries(std::vector<Block *> &out) const {
    out.insert(out.end(), _entries.begin(), _entries.end());
    return int(out.size());
}

int Loop::getBackEdges(std::vector<Edge *> &out) const {
    out.insert(out.end(), _backEdges.begin(), _backEdges.end());
    return int(out.size());
}

// Gives the direct children alone, while getContainedLoops also gives the loops nested deeper.
bool Loop::getOuterLoops(std::vector<Loop *> &out) const {
    out.insert(out.end(), _childLoops.begin(), _childLoops.end());
    return true;
}

bool Loop::getContainedLoops(std::vector<Loop *> &out) const {
    out.insert(out.end(), _containedLoops.begin(), _containedLoops.end());
    return true;
}

bool Loop::getLoopBasicBlocks(std::vector<Block *> &out) const {
    out.insert(out.end(), _exclusiveBlocks.begin(), _exclusiveBlocks.end());
    out.insert(out.end(), _childBlocks.begin(), _childBlocks.end());
    return true;
}

bool Loop::getLoopBasicBlocksExclusive(std::vector<Block *> &out) const {
    out.insert(out.end(), _exclusiveBlocks.begin(), _exclusiveBlocks.end());
    return true;
}

namespace {
bool covers(const std::set<Block *> &blocks, Address a) {
    for (const Block *b : blocks)
        if (b->start() <= a && a < b->end())
            return true;
    return false;
}
} // namespace

bool Loop::containsAddress(Address a) const { return covers(_exclusiveBlocks, a); }

bool Loop::containsAddressInclusive(Address a) const {
    return covers(_exclusiveBlocks, a) || covers(_childBlocks, a);
}

// A factory made here for a null argument is deleted with the object; one passed in stays the
// caller's.
CodeObject::CodeObject(CodeSource *cs, CFGFactory *fact)
    : _cs(cs), _fact(fact ? fact : new CFGFactory), _ownFact(fact == nullptr) {}

CodeObject::~CodeObject() {
    if (_ownFact)
        delete _fact;
}

// A later function with the same region and entry takes over the index entry.
void CodeObject::addFunc(Function *f) {
    _funcs.insert(f);
    _funcByEntry[{f->region(), f->addr()}] = f;
}

void CodeObject::removeFunc(Function *f) {
    auto it = _funcByEntry.find({f->region(), f->addr()});
    // The entry may by now belong to another function with the same key, which has to stay
    // findable.
    if (it != _funcByEntry.end() && it->second == f)
        _funcByEntry.erase(it);
    auto s = _funcs.find(f);
    if (s != _funcs.end() && *s == f)
        _funcs.erase(s);
}

Function *CodeObject::findFuncByEntry(CodeRegion *r, Address entry) const {
    auto it = _funcByEntry.find({r, entry});
    return it == _funcByEntry.end() ? nullptr : it->second;
}

Block *CodeObject::findBlockByEntry(CodeRegion *r, Address start) const {
    auto it = _blocks.find({r, start});
    return it == _blocks.end() ? nullptr : it->second;
}

// Steps back from the first block that starts after a. With blocks 0x10-0x18 and 0x20-0x28,
// address 0x14 finds the first, while 0x1c lands on it too but fails the end test. The step can
// also land in another region, hence the region test.
Block *CodeObject::findBlockHolding(CodeRegion *r, Address a) const {
    auto it = _blocks.upper_bound({r, a});
    if (it == _blocks.begin())
        return nullptr;
    --it;
    if (it->first.first != r || it->second->end() <= a)
        return nullptr;
    return it->second;
}

void CodeObject::removeBlock(Block *b) {
    auto it = _blocks.find({b->region(), b->start()});
    if (it != _blocks.end() && it->second == b)
        _blocks.erase(it);
}

// Prints to stderr and returns the count from vfprintf, or 0 when output is off. The environment
// is consulted once, on the first call, and not at all if trx_debug_initialized was set before, so
// a program can fix trx_debug_parsing itself.
int parsing_printf_int(const char *format, ...) {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!trx_debug_initialized) {
            if (std::getenv("TRAVEX_DEBUG_PARSING"))
                trx_debug_parsing = 1;
            trx_debug_initialized = true;
        }
    });
    if (!trx_debug_parsing || !format)
        return 0;
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(stderr, format, args);
    va_end(args);
    return n;
}

} // namespace Varnel
} // namespace Travex
