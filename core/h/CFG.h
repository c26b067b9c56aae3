// Stand-in for the parser core's control-flow objects: code objects, functions, blocks, edges
// and loops. Functions, blocks and edges are made and freed only through the object factory
// (CFGFactory); each remembers the factory record that holds it.
//
// Every function, block and edge carries the two link words of the parser's object lists:
// next (the following object of its list) and prev (the address of the link word that points
// to it). An object in no list holds the marks 0x111 and 0x222.
#ifndef TRAVEX_CORE_CFG_H
#define TRAVEX_CORE_CFG_H

#include "Address.h"
#include "CodeSource.h"
#include "Instruction.h"

#include <boost/thread/recursive_mutex.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Travex {
namespace Varnel {

class Block;
class CodeObject;
class Edge;
class Function;
class Loop;
class LoopTreeNode;
struct ParseData;

enum EdgeTypeEnum : std::uint16_t {
    CALL = 0,
    COND_TAKEN = 1,
    COND_NOT_TAKEN = 2,
    INDIRECT = 3,
    DIRECT = 4,
    FALLTHROUGH = 5,
    CATCH = 6,
    CALL_FT = 7,
    RET = 8,
    NOEDGE = 9,
    _edgetype_end_
};

/** How a function came to be parsed. */
enum FuncSource {
    RT = 0,      // runtime-found
    HINT = 1,    // named by the program (a symbol)
    GAP = 2,     // found in a gap between functions
    GAPRT = 3,
    ONDEMAND = 4,
    MODIFICATION = 5,
    _funcsource_end_
};

/** What is known of whether a function returns. */
enum FuncReturnStatus {
    UNSET = 0,   // no finding
    NORETURN = 1,
    UNKNOWN = 2, // control flow of some instruction is unresolved
    RETURN = 3
};

/** How an instruction may be instrumented. */
enum InstrumentableLevel {
    NORMAL = 0,
    HAS_BR_INDIR = 1,   // an indirect branch whose table could not be read
    UNINSTRUMENTABLE = 2
};

/** The two link words of the parser's object lists. */
struct ParseLink {
    static ParseLink *unlinkedNext() { return reinterpret_cast<ParseLink *>(std::uintptr_t(0x111)); }
    static ParseLink **unlinkedPrev() { return reinterpret_cast<ParseLink **>(std::uintptr_t(0x222)); }

    ParseLink *next = unlinkedNext();
    ParseLink **prev = unlinkedPrev();
    /** The factory record that holds this object (opaque to everyone but the factory). */
    void *factoryRecord = nullptr;

    bool linked() const { return next != unlinkedNext() || prev != unlinkedPrev(); }
};

/** An intrusive list of parse objects over their link words; the list's own word heads it. */
class ParseList {
public:
    /** Puts o at the front. */
    void push_front(ParseLink *o);
    /** The first object; ParseLink::unlinkedNext() when the list is empty. */
    ParseLink *front() const { return m_Head; }
    bool empty() const { return m_Head == ParseLink::unlinkedNext(); }
    /** Takes o out; its words take the unlinked marks. */
    static void unlink(ParseLink *o);

private:
    ParseLink *m_Head = ParseLink::unlinkedNext();
};

class Edge : public ParseLink {
public:
    Edge(Block *source, Block *target, EdgeTypeEnum type);
    virtual ~Edge();

    Block *src() const { return _source; }
    Block *trg() const { return _target; }
    /** The target's start, as read when the edge was made. */
    Address trg_addr() const { return _target_off; }
    EdgeTypeEnum type() const { return _type; }
    bool sinkEdge() const { return _sink; }
    bool interproc() const { return _interproc; }
    ParseData *parseData() const { return _parse_data; }

    void setSink(bool s) { _sink = s; }
    void setInterproc(bool i) { _interproc = i; }
    void setSource(Block *b) { _source = b; }

private:
    Block *_source;
    Block *_target;
    ParseData *_parse_data;
    Address _target_off;
    bool _from_index;
    EdgeTypeEnum _type;
    bool _sink;
    bool _interproc;
};

class Block : public ParseLink {
public:
    /** A block of obj in region at start; f (may be null) is its first function. */
    Block(CodeObject *obj, CodeRegion *region, Address start, Function *f = nullptr);
    virtual ~Block();

    Address start() const { return _start; }
    Address end() const { return _end; }
    virtual Address low() const { return _start; }
    virtual Address high() const { return _end; }
    /** Address of the last instruction. */
    Address last() const { return _lastInsn; }
    CodeObject *obj() const { return _obj; }
    CodeRegion *region() const { return _region; }

    const std::vector<Edge *> &sources() const { return _srclist; }
    const std::vector<Edge *> &targets() const { return _trglist; }
    void addSource(Edge *e) { _srclist.push_back(e); }
    void addTarget(Edge *e) { _trglist.push_back(e); }
    void removeSource(Edge *e);
    void removeTarget(Edge *e);

    /** Appends the functions the block belongs to. */
    void getFuncs(std::vector<Function *> &out) const;
    const std::vector<Function *> &funcs() const { return _funcs; }
    void addFunc(Function *f);
    void removeFunc(Function *f);

    /** The block's instructions by address, decoded from its region's bytes. */
    void getInsns(std::map<Address, Brennac::Instruction> &out) const;
    /** Instruction start addresses of the block, in order. */
    const std::vector<Address> &insnAddrs() const { return _insns; }
    /** Fixes the extent: the instructions at addrs, the block ends at end. */
    void setInsns(std::vector<Address> addrs, Address end);

    bool isSink() const { return _start == ~Address(0); }
    boost::recursive_mutex &lockable() const { return _lock; }

private:
    CodeObject *_obj;
    CodeRegion *_region;
    Address _start;
    Address _end;
    Address _lastInsn;
    std::vector<Edge *> _srclist;
    std::vector<Edge *> _trglist;
    std::vector<Function *> _funcs;
    std::vector<Address> _insns;
    mutable boost::recursive_mutex _lock;
};

/** An address range [start, end) of a function's code. */
struct FuncExtent {
    Address start;
    Address end;
};

class Function : public ParseLink {
public:
    Function(Address entry, std::string name, CodeObject *obj, CodeRegion *region, InstructionSource *isrc);
    /** Frees the function's loops and loop tree; its blocks and edges are the factory's. */
    virtual ~Function();

    Address addr() const { return _start; }
    const std::string &name() const { return _name; }
    CodeObject *obj() const { return _obj; }
    CodeRegion *region() const { return _region; }
    InstructionSource *isrc() const { return _isrc; }
    FuncSource src() const { return _src; }
    void set_src(FuncSource s) { _src = s; }
    Block *entry() const { return _entry; }
    void setEntry(Block *b) { _entry = b; }

    /** Blocks by start address. */
    const std::vector<Block *> &blocks() const { return _blockList; }
    void addBlock(Block *b);
    /** Re-sorts the block list after blocks changed their starts. */
    void sortBlocks();
    bool contains(Block *b) const { return _blockSet.count(b) != 0; }
    /** Joined address ranges of the blocks, ascending. */
    std::vector<FuncExtent> extents() const;
    /** Outgoing call edges of the function's blocks, and the interprocedural edges other than
     *  returns (tail calls). */
    std::vector<Edge *> callEdges() const;
    /** Blocks that leave the function: they return, tail-call, or have no out-edge but calls
     *  (a call that does not return, a jump whose targets are unknown). */
    std::vector<Block *> exitBlocks() const;
    /** Blocks with a return edge. */
    std::vector<Block *> returnBlocks() const;

    /** Loops found by the loop analysis; the function owns them. */
    const std::set<Loop *> &loops() const { return _loops; }
    /** The loops and the loop tree are what the loop analysis found of the function; they
     *  change nothing of the function itself, so a read-only function takes them. */
    void addLoop(Loop *l) const { _loops.insert(l); }
    /** Appends the loops that no other loop of the function holds. */
    void getOuterLoops(std::vector<Loop *> &out) const;
    LoopTreeNode *getLoopTree() const { return _loop_root; }
    /** Takes the tree over; an earlier tree is freed. */
    void setLoopTree(LoopTreeNode *root) const;

    FuncReturnStatus retstatus() const { return _rs; }
    void set_retstatus(FuncReturnStatus s) { _rs = s; }
    bool isLeaf() const { return _is_leaf; }
    void setLeaf(bool l) { _is_leaf = l; }
    Address retAddrSaveAddr() const { return _ra_save; }
    void setRetAddrSaveAddr(Address a) { _ra_save = a; }
    /** A one-byte flag the PowerPC return test clears after each slice. */
    unsigned char &sliceFlag() { return _slice_flag; }

    boost::recursive_mutex &lockable() const { return _lock; }

    /** Order by entry address. */
    struct less {
        bool operator()(const Function *a, const Function *b) const { return a->addr() < b->addr(); }
    };

private:
    Address _start;
    std::string _name;
    CodeObject *_obj;
    CodeRegion *_region;
    InstructionSource *_isrc;
    FuncSource _src;
    Block *_entry;
    std::vector<Block *> _blockList;
    std::set<Block *> _blockSet;
    mutable std::set<Loop *> _loops;
    mutable LoopTreeNode *_loop_root;
    FuncReturnStatus _rs;
    bool _is_leaf;
    Address _ra_save;
    unsigned char _slice_flag;
    mutable boost::recursive_mutex _lock;
};

/** A loop of a function: entry blocks, back edges, its own blocks and its nested loops. */
class Loop {
public:
    explicit Loop(const Function *f) : _func(f) {}

    const Function *getFunction() const { return _func; }
    /** Adds b to the loop's own blocks, unless a nested loop already holds it. */
    void insertBlock(Block *b);
    /** Nests l (with all its blocks and loops) directly in this loop. */
    void insertLoop(Loop *l);
    void addEntry(Block *b) { _entries.insert(b); }
    void addBackEdge(Edge *e) { _backEdges.insert(e); }

    const std::set<Block *> &entries() const { return _entries; }
    const std::set<Edge *> &backEdges() const { return _backEdges; }
    /** Blocks of the loop that no nested loop holds. */
    const std::set<Block *> &exclusiveBlocks() const { return _exclusiveBlocks; }
    /** Blocks of the nested loops. */
    const std::set<Block *> &childBlocks() const { return _childBlocks; }
    Loop *parent() const { return _parent; }

    /** Each appends and answers how many entries the vector has afterwards. */
    int getLoopEntries(std::vector<Block *> &out) const;
    int getBackEdges(std::vector<Edge *> &out) const;
    /** Loops nested directly in this one. */
    bool getOuterLoops(std::vector<Loop *> &out) const;
    /** Loops nested at any depth. */
    bool getContainedLoops(std::vector<Loop *> &out) const;
    bool getLoopBasicBlocks(std::vector<Block *> &out) const;
    bool getLoopBasicBlocksExclusive(std::vector<Block *> &out) const;
    bool hasBlock(Block *b) const { return _exclusiveBlocks.count(b) || _childBlocks.count(b); }
    /** True for an address of the loop's own blocks (not of nested loops' blocks). */
    bool containsAddress(Address a) const;
    bool containsAddressInclusive(Address a) const;

private:
    const Function *_func;
    std::set<Block *> _entries;
    std::set<Edge *> _backEdges;
    std::set<Block *> _exclusiveBlocks;
    std::set<Block *> _childBlocks;
    std::set<Loop *> _childLoops;
    std::set<Loop *> _containedLoops;
    Loop *_parent = nullptr;
};

/** What the parser keeps per code object while it parses. */
struct ParseData {
    /** Functions made but not yet finalized, over their link words. */
    ParseList pendingFuncs;
};

class CFGFactory;

/** One program's parse: its code source, functions and blocks. */
class CodeObject {
public:
    /** fact may be null: the code object then owns a factory of its own. */
    CodeObject(CodeSource *cs, CFGFactory *fact = nullptr);
    ~CodeObject();
    CodeObject(const CodeObject &) = delete;
    CodeObject &operator=(const CodeObject &) = delete;

    CodeSource *cs() const { return _cs; }
    CFGFactory *fact() const { return _fact; }
    ParseData *parse_data() { return &_pd; }

    const std::set<Function *, Function::less> &funcs() const { return _funcs; }
    Function *findFuncByEntry(CodeRegion *r, Address entry) const;
    Block *findBlockByEntry(CodeRegion *r, Address start) const;
    /** The block whose bytes hold a (the one starting last at or before a), or null. */
    Block *findBlockHolding(CodeRegion *r, Address a) const;

    // The parser's bookkeeping.
    void addFunc(Function *f);
    void removeFunc(Function *f);
    void addBlock(Block *b) { _blocks[{b->region(), b->start()}] = b; }
    void removeBlock(Block *b);
    std::set<Function *, Function::less> &funcSet() { return _funcs; }

private:
    CodeSource *_cs;
    CFGFactory *_fact;
    bool _ownFact;
    ParseData _pd;
    std::set<Function *, Function::less> _funcs;
    std::map<std::pair<CodeRegion *, Address>, Function *> _funcByEntry;
    std::map<std::pair<CodeRegion *, Address>, Block *> _blocks;
};

/** Prints only while the parsing debug channel is on. */
int parsing_printf_int(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Varnel
} // namespace Travex

/** The parsing debug channel; read once trx_debug_initialized is set (the first message sets
 *  it from the environment variable TRAVEX_DEBUG_PARSING). */
extern int trx_debug_parsing;
extern bool trx_debug_initialized;

#endif
