/*
 * Creates the functions, blocks and edges of a parsed program and threads each one onto a list of
 * records for its kind, so that all of them can be found again and freed. The creating calls that
 * record their object do so without the factory lock, through an atomic push. Destroying does take
 * the lock: it unlinks the object, flags its record and then frees the object. Records outlive
 * their objects and go last, in the destructor, because the flag in a record is what keeps
 * destroy_all from touching an object that is already gone.
 */
#include "CFGFactory.h"

#include <mutex>
#include <thread>

namespace Travex {
namespace Varnel {

namespace {

// While a record is being pushed its next word holds this mark.
template <class T> CFGFactory::Record<T> *pushing() {
    // No record can lie at the all-ones address, and null already means the end of the list, so a
    // walker can tell an unfinished push from the last record.
    return reinterpret_cast<CFGFactory::Record<T> *>(~std::uintptr_t(0));
}

// Indexed by the numeric value of EdgeTypeEnum, so the order here must follow the enum.
const char *const edgeTypeNames[] = {"call", "cond_taken", "cond_not_taken", "indirect", "direct",
                                     "fallthrough", "catch", "call_ft", "ret", "noedge"};
const char *const edgeStateNames[] = {"ok", "destroyed from callback",
                                      "destroyed fallthrough from non-returning call/syscall",
                                      "destroyed during global cleanup"};

} // namespace

std::string format(EdgeTypeEnum e) {
    // The cast turns a negative value into a very large one, so one comparison rejects values on
    // both sides of the table.
    return unsigned(e) < sizeof edgeTypeNames / sizeof *edgeTypeNames ? edgeTypeNames[e] : "<unknown>";
}

std::string to_str(EdgeState s) {
    return unsigned(s) < sizeof edgeStateNames / sizeof *edgeStateNames ? edgeStateNames[s]
                                                                         : "ERROR: unknown state";
}

Edge::Edge(Block *source, Block *target, EdgeTypeEnum type)
    : _source(source), _target(target),
      _parse_data(source && source->obj() ? source->obj()->parse_data() : nullptr),
      _target_off(target ? target->low() : 0), _from_index(true), _type(type), _sink(false), _interproc(false) {}

CFGFactory::CFGFactory() : edges(nullptr), blocks(nullptr), funcs(nullptr) {}

template <class T> CFGFactory::Record<T> *CFGFactory::nextRecord(Record<T> *r) {
    Record<T> *n;
    // This load pairs with the release store that ends push. The wait lasts until the pushing
    // thread has stored the real link.
    while ((n = r->next.load(std::memory_order_acquire)) == pushing<T>())
        std::this_thread::yield();
    return n;
}

// Lock-free: the record is published by the exchange, and its next word is filled in just after;
// a walker that meets the mark waits for it.
template <class T> void CFGFactory::push(List<T> &list, T *object) {
    Record<T> *r = new Record<T>;
    r->next.store(pushing<T>(), std::memory_order_relaxed);
    // The fields are filled in before the exchange, because other threads can reach the record as
    // soon as it is the head.
    r->object = object;
    r->freed = false;
    // The object keeps a pointer to its record, so mark can flag it without searching the list.
    object->factoryRecord = r;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // An exchange cannot fail, so no retry loop is needed. Until the next store, the older records
    // are reachable only through old.
    Record<T> *old = list.exchange(r, std::memory_order_acq_rel);
    r->next.store(old, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

template <class T> void CFGFactory::mark(T *object) {
    if (object->factoryRecord)
        static_cast<Record<T> *>(object->factoryRecord)->freed = true;
}

template <class T> void CFGFactory::freeRecords(List<T> &list) {
    Record<T> *r = list.load(std::memory_order_acquire);
    while (r) {
        Record<T> *n = nextRecord(r);
        // The head moves on before the delete, so the list never points to a deleted record.
        list.store(n, std::memory_order_relaxed);
        r->next.store(nullptr, std::memory_order_relaxed);
        delete r;
        r = n;
    }
}

CFGFactory::~CFGFactory() {
    // The objects must go first, since destroy_all finds them through the records.
    destroy_all();
    freeRecords(funcs);
    freeRecords(blocks);
    freeRecords(edges);
}

Function *CFGFactory::mkfunc(Address addr, FuncSource, std::string name, CodeObject *obj, CodeRegion *region,
                             InstructionSource *isrc) {
    return new Function(addr, std::move(name), obj, region, isrc);
}

Block *CFGFactory::mkblock(Function *f, CodeRegion *r, Address addr) { return new Block(f->obj(), r, addr, f); }

Edge *CFGFactory::mkedge(Block *src, Block *trg, EdgeTypeEnum type) { return new Edge(src, trg, type); }

Block *CFGFactory::mksink(CodeObject *obj, CodeRegion *r) { return new Block(obj, r, ~Address(0)); }

void CFGFactory::free_func(Function *f) { delete f; }
void CFGFactory::free_block(Block *b) { delete b; }
void CFGFactory::free_edge(Edge *e) { delete e; }

Function *CFGFactory::_mkfunc(Address addr, FuncSource src, std::string name, CodeObject *obj, CodeRegion *region,
                              InstructionSource *isrc) {
    Function *f = mkfunc(addr, src, std::move(name), obj, region, isrc);
    push(funcs, f);
    // The default mkfunc ignores its source argument, so the source is stored here.
    f->set_src(src);
    return f;
}

Block *CFGFactory::_mkblock(Function *f, CodeRegion *r, Address addr) {
    Block *b = mkblock(f, r, addr);
    push(blocks, b);
    return b;
}

Block *CFGFactory::_mkblock(CodeObject *co, CodeRegion *r, Address addr) {
    // Without a function there is nothing to hand to mkblock, so this overload builds the block
    // itself.
    Block *b = new Block(co, r, addr);
    push(blocks, b);
    return b;
}

Block *CFGFactory::_mksink(CodeObject *obj, CodeRegion *r) {
    Block *b = mksink(obj, r);
    push(blocks, b);
    return b;
}

Edge *CFGFactory::_mkedge(Block *src, Block *trg, EdgeTypeEnum type) {
    Edge *e = mkedge(src, trg, type);
    push(edges, e);
    return e;
}

void CFGFactory::destroy_func(Function *f) {
    // destroy_all already holds this lock when it calls the destroy methods, so the lock has to be
    // recursive.
    std::lock_guard<CFGFactory> g(*this);
    ParseList::unlink(f);
    // The record is reached through the object, so it must be flagged before the object is freed.
    mark(f);
    free_func(f);
}

void CFGFactory::destroy_block(Block *b) {
    std::lock_guard<CFGFactory> g(*this);
    ParseList::unlink(b);
    mark(b);
    free_block(b);
}

void CFGFactory::destroy_edge(Edge *e, EdgeState reason) {
    std::lock_guard<CFGFactory> g(*this);
    ParseList::unlink(e);
    // With another reason the edge is unlinked but stays allocated and unflagged, and destroy_all
    // frees it later.
    if (reason == destroyed_all) {
        mark(e);
        free_edge(e);
    }
}

// Objects whose record is marked were freed by an earlier destroy; they are skipped, so no
// object is freed twice.
void CFGFactory::destroy_all() {
    std::lock_guard<CFGFactory> g(*this);
    // Stepping on from r after its object is destroyed works because the record itself is still
    // there.
    for (Record<Edge> *r = edges.load(std::memory_order_acquire); r; r = nextRecord(r))
        if (!r->freed)
            destroy_edge(r->object, destroyed_all);
    for (Record<Block> *r = blocks.load(std::memory_order_acquire); r; r = nextRecord(r))
        if (!r->freed)
            destroy_block(r->object);
    for (Record<Function> *r = funcs.load(std::memory_order_acquire); r; r = nextRecord(r))
        if (!r->freed)
            destroy_func(r->object);
}

// The template body is in this source file, so these instantiations let other files link against
// it.
template CFGFactory::Record<Edge> *CFGFactory::nextRecord(Record<Edge> *);
template CFGFactory::Record<Block> *CFGFactory::nextRecord(Record<Block> *);
template CFGFactory::Record<Function> *CFGFactory::nextRecord(Record<Function> *);

} // namespace Varnel
} // namespace Travex
