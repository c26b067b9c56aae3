// The one place where the parser's functions, blocks and edges are made and freed. Making is
// lock-free and may run in many threads at once; every object made is remembered in a record
// list, so that destroying the factory frees whatever is left. Tools derive from the factory and
// override the virtual make and free operations to make objects of their own classes.
#ifndef TRAVEX_VARNEL_CFGFACTORY_H
#define TRAVEX_VARNEL_CFGFACTORY_H

#include "CFG.h"

#include <boost/thread/lockable_adapter.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <atomic>
#include <string>

namespace Travex {
namespace Varnel {

enum EdgeState {
    ok = 0,
    destroyed_cb = 1,
    destroyed_noreturn = 2,
    destroyed_all = 3
};

std::string format(EdgeTypeEnum e);
std::string to_str(EdgeState s);

class CFGFactory : public boost::basic_lockable_adapter<boost::recursive_mutex> {
public:
    CFGFactory();
    /** Destroys what is left (destroy_all) and frees every record. */
    virtual ~CFGFactory();
    CFGFactory(const CFGFactory &) = delete;
    CFGFactory &operator=(const CFGFactory &) = delete;

    Function *_mkfunc(Address addr, FuncSource src, std::string name, CodeObject *obj, CodeRegion *region,
                      InstructionSource *isrc);
    Block *_mkblock(Function *f, CodeRegion *r, Address addr);
    /** A block of obj with no function, made here rather than through mkblock. */
    Block *_mkblock(CodeObject *co, CodeRegion *r, Address addr);
    Block *_mksink(CodeObject *obj, CodeRegion *r);
    Edge *_mkedge(Block *src, Block *trg, EdgeTypeEnum type);

    void destroy_func(Function *f);
    void destroy_block(Block *b);
    /** Unlinks e; frees it only in state destroyed_all, else it stays allocated until the
     *  factory's cleanup frees it through its record. */
    void destroy_edge(Edge *e, EdgeState reason);
    void destroy_all();

    /** A record of the factory's lists: the object and the record pushed before it. */
    template <class T> struct Record {
        std::atomic<Record *> next;
        T *object;
        bool freed; // set, under the factory's lock, once the object is freed
    };
    template <class T> using List = std::atomic<Record<T> *>;

    /** The newest record of each list (for walkers of the lists). */
    Record<Edge> *edgeRecords() const { return edges.load(std::memory_order_acquire); }
    Record<Block> *blockRecords() const { return blocks.load(std::memory_order_acquire); }
    Record<Function> *funcRecords() const { return funcs.load(std::memory_order_acquire); }
    /** The record pushed before r; waits while the pushing thread has not linked it yet. */
    template <class T> static Record<T> *nextRecord(Record<T> *r);

protected:
    virtual Function *mkfunc(Address addr, FuncSource src, std::string name, CodeObject *obj, CodeRegion *region,
                             InstructionSource *isrc);
    virtual Block *mkblock(Function *f, CodeRegion *r, Address addr);
    virtual Edge *mkedge(Block *src, Block *trg, EdgeTypeEnum type);
    virtual Block *mksink(CodeObject *obj, CodeRegion *r);

    virtual void free_func(Function *f);
    virtual void free_block(Block *b);
    virtual void free_edge(Edge *e);

private:
    template <class T> static void push(List<T> &list, T *object);
    template <class T> static void mark(T *object);
    template <class T> static void freeRecords(List<T> &list);

    List<Edge> edges;
    List<Block> blocks;
    List<Function> funcs;
};

} // namespace Varnel
} // namespace Travex

#endif
