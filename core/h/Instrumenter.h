// Stand-in: the instrumenter's objects under the public value classes (instructions, blocks,
// functions, edges, points, parallel regions, modules, address spaces, processes and threads),
// and the public objects the value classes hand out. They hold what they are given and record
// what they are asked, so that callers can be checked against them.
#ifndef TRAVEX_CORE_INSTRUMENTER_H
#define TRAVEX_CORE_INSTRUMENTER_H

#include "Address.h"
#include "Architecture.h"
#include "CFG.h"
#include "Instruction.h"
#include "PatchCore.h"
#include "Statement.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

class AddressSpace;
class AstNode;
class PCProcess;
class Quorin_addressSpace;
class Quorin_basicBlock;
class Quorin_edge;
class Quorin_flowGraph;
class Quorin_function;
class Quorin_memoryAccess;
class Quorin_point;
class block_instance;
class func_instance;

namespace Travex {
namespace Varnel {

/** The parsed parallel region; printDetails counts its calls. */
class ParRegion {
public:
    void printDetails() { ++printed; }
    int printed = 0;
};

} // namespace Varnel
} // namespace Travex

/** The instrumenter's record of one instruction. */
class internal_instruction {
public:
    virtual ~internal_instruction() = default;
};

class mapped_object;
class mapped_module;

/** The instrumenter's block: a patch block of a mapped object. */
class block_instance : public Travex::Ostrel::PatchBlock {
public:
    block_instance() = default;
    block_instance(Travex::Varnel::Block *b, mapped_object *o);
    block_instance(const block_instance *parent, mapped_object *o);
    mapped_object *mobj() const { return mobj_; }

private:
    mapped_object *mobj_ = nullptr;
};

inline block_instance *Travex::Ostrel::PatchEdge::src() const { return static_cast<block_instance *>(src_); }
inline block_instance *Travex::Ostrel::PatchEdge::trg() const { return static_cast<block_instance *>(trg_); }

/** The instrumenter's edge: a patch edge between instrumenter blocks. */
class edge_instance : public Travex::Ostrel::PatchEdge {
public:
    using PatchEdge::PatchEdge;
    edge_instance(Travex::Varnel::Edge *e, block_instance *src, block_instance *trg) : PatchEdge(e, src, trg) {}
    /** A copy for another mapped object: the ends are the copy's blocks of the parent's ends. */
    edge_instance(const edge_instance *parent, mapped_object *o);
    mapped_object *mobj() const { return mobj_; }

private:
    mapped_object *mobj_ = nullptr;
};

/** The instrumenter's point; the makers keep every point they make. The five constructors are
 *  the patching core's, over the instrumenter's objects. */
class instPoint : public Travex::Ostrel::Point {
public:
    instPoint() = default;
    instPoint(Type t, Travex::Ostrel::PatchMgrPtr m, func_instance *f);
    instPoint(Type t, Travex::Ostrel::PatchMgrPtr m, func_instance *f, block_instance *b);
    instPoint(Type t, Travex::Ostrel::PatchMgrPtr m, block_instance *b, func_instance *f);
    instPoint(Type t, Travex::Ostrel::PatchMgrPtr m, block_instance *b, Travex::Address a,
              Travex::Brennac::Instruction i, func_instance *f);
    instPoint(Type t, Travex::Ostrel::PatchMgrPtr m, edge_instance *e, func_instance *f);

    enum Kind { PreInsn, Edge };
    static instPoint *preInsn(func_instance *f, block_instance *b, Travex::Address addr,
                              Travex::Brennac::Instruction insn, bool trusted);
    static instPoint *edge(func_instance *f, edge_instance *e);

    Kind kind;
    func_instance *func = nullptr;
    block_instance *block = nullptr;
    edge_instance *edgeOf = nullptr;
    Travex::Address addr = 0;
    bool trusted = false;
    bool emptyInsn = false;

    /** Every point made so far, and how many edge points were made. */
    static std::vector<std::unique_ptr<instPoint>> &made();
};

namespace Travex {
class MachRegister;
class OffsetVector;
class StackAccess;
class StackLocation;
class StackMod;
namespace Quillet {
class localVar;


/** A symbol of the symbol table, by its pretty name. */
class Symbol {
public:
    explicit Symbol(std::string pretty) : pretty_(std::move(pretty)) {}
    const std::string &getPrettyName() const { return pretty_; }

private:
    std::string pretty_;
};

/** A function of the symbol table: its symbols, the first one naming it. */
class Function {
public:
    Symbol *getFirstSymbol() const { return symbols.empty() ? nullptr : symbols.front(); }
    std::vector<Symbol *> symbols;
};

} // namespace Quillet
} // namespace Travex

/** The instrumenter's map of a function's frame locations, old location to new location. It
 *  holds its location objects; two maps may share them. */
class TMap : public std::map<Travex::StackLocation *, Travex::StackLocation *> {
public:
    /** The new location of a location equal to loc (same place, size and kind), or null. */
    Travex::StackLocation *findInMap(const Travex::StackLocation *loc) const;
    /** Every location object the map holds, keys and values, each once. */
    std::set<Travex::StackLocation *> objects() const;
};

/** The parsed module a parsed function comes from. */
class pdmodule {
public:
    explicit pdmodule(std::string fileName) : fileName_(std::move(fileName)) {}
    const std::string &fileName() const { return fileName_; }

private:
    std::string fileName_;
};

/** The instrumenter's parsed function: a parsed function with its symbol-table function and
 *  its module. */
class parse_func : public Travex::Varnel::Function {
public:
    using Function::Function;
    Travex::Quillet::Function *getSymtabFunction() const { return symtabFunc; }
    pdmodule *pdmod() const { return module; }

    Travex::Quillet::Function *symtabFunc = nullptr;
    pdmodule *module = nullptr;
};

/** The instrumenter's module of a mapped object, or a forked copy of one. */
class mapped_module {
public:
    mapped_module(pdmodule *pmod, mapped_object *obj, const mapped_module *forkedFrom = nullptr)
        : pmod_(pmod), obj_(obj), forkedFrom_(forkedFrom) {}
    pdmodule *pmod() const { return pmod_; }
    mapped_object *obj() const { return obj_; }
    const mapped_module *forkedFrom() const { return forkedFrom_; }

private:
    pdmodule *pmod_;
    mapped_object *obj_;
    const mapped_module *forkedFrom_;
};

/** The instrumenter's function: a patch function with its module and code base. Its
 *  stack-modification state is what the stack-modification checker reads and writes; the
 *  operations on it record each call (the fake answers below are settable by a test). */
class func_instance : public Travex::Ostrel::PatchFunction {
public:
    typedef std::map<Travex::MachRegister, std::set<Travex::StackAccess *>> Accesses;

    explicit func_instance(AddressSpace *as, Travex::Varnel::Function *parsed = nullptr)
        : PatchFunction(parsed, nullptr), as_(as), parsed_(parsed) {}
    func_instance(parse_func *f, Travex::Address base, mapped_module *mod)
        : PatchFunction(f, nullptr), as_(nullptr), parsed_(f), pfunc_(f), base_(base), mod_(mod) {}
    func_instance(const func_instance *parent, mapped_module *childMod)
        : PatchFunction(parent, nullptr), as_(parent->as_), parsed_(parent->parsed_), pfunc_(parent->pfunc_),
          base_(parent->base_), mod_(childMod) {}
    ~func_instance();
    func_instance(const func_instance &) = delete;
    func_instance &operator=(const func_instance &) = delete;

    AddressSpace *proc() const { return as_; }
    Travex::Varnel::Function *ifunc() const { return parsed_; }
    /** The parsed function with its symbol table and module; null when made from a plain one. */
    parse_func *pfunc() const { return pfunc_; }
    Travex::Address codeBase() const { return base_; }
    mapped_module *mod() const { return mod_; }

    /** A public function object already stands for this one: the public loop tree leaves such
     *  callees out. */
    void *publicFunction = nullptr;

    // Stack-modification state.
    bool isRandomized() const { return randomized; }
    bool hasCanary() const { return canary; }
    void setCanary(bool c) { canary = c; }
    bool hasOffsetVector() const { return offsetVectorBuilt; }
    bool hasValidOffsetVector() const { return offsetVectorValid; }
    bool getModsApplied() const { return modsApplied; }
    void setModsApplied(bool m) { modsApplied = m; }
    Travex::OffsetVector *getOffsetVector() const { return offVec; }
    TMap *getTMap() const { return tMap; }
    /** Installs m as the location map (the caller disposes of the earlier one). */
    void replaceTMap(TMap *m) { tMap = m; }
    std::set<Travex::StackMod *> *getMods() { return &applied; }
    void addParam(Travex::Quillet::localVar *v) { params.insert(v); }
    void addVar(Travex::Quillet::localVar *v) { vars.insert(v); }

    /** Builds the offset vector from the accesses of every instruction of the parsed function
     *  and from the parameters and variables given; valid when every instruction's stack use is
     *  understood. */
    void createOffsetVector();
    /** The frame accesses of the instruction at a (null when it has none). */
    Accesses *getAccesses(Travex::Address a);
    /** Records mod as applied and moves the frame locations it displaces in m. */
    void addMod(Travex::StackMod *mod, TMap *m);
    void removeMod(Travex::StackMod *mod);
    /** Answers randomizeAnswer; records the request. */
    bool randomize(TMap *m, bool seeded, int seed);
    /** Frees the offset vector, the accesses and the locations of this request. */
    void freeStackMod();
    /** Takes over a modification that the checker made and left registered. */
    void adoptStackMod(Travex::StackMod *mod);

    bool randomized = false;
    bool canary = false;
    bool offsetVectorBuilt = false;
    bool offsetVectorValid = false;
    bool modsApplied = false;
    /** When set, createOffsetVector leaves the vector invalid whatever the accesses say. */
    bool forceInvalidOffsetVector = false;
    bool randomizeAnswer = true;

    Travex::OffsetVector *offVec = nullptr;
    TMap *tMap = nullptr;
    std::set<Travex::StackMod *> applied;
    std::set<Travex::Quillet::localVar *> params;
    std::set<Travex::Quillet::localVar *> vars;

    // What was asked.
    struct RandomizeCall {
        TMap *map;
        bool seeded;
        int seed;
    };
    std::vector<Travex::StackMod *> addModLog;
    std::vector<Travex::StackMod *> removeModLog;
    std::vector<RandomizeCall> randomizeLog;
    int createOffsetVectorCalls = 0;
    int freeStackModCalls = 0;

private:
    void releaseStackMod();

    AddressSpace *as_;
    Travex::Varnel::Function *parsed_;
    parse_func *pfunc_ = nullptr;
    Travex::Address base_ = 0;
    mapped_module *mod_ = nullptr;
    std::map<Travex::Address, Accesses> accesses_;
    std::vector<Travex::StackLocation *> vectorLocations_;
    std::vector<Travex::StackMod *> adopted_;
};

/** The instrumenter's address space: its public face (null when none exists), its architecture,
 *  the one range of bytes it maps, and the functions it answers by address. */
class AddressSpace {
public:
    virtual ~AddressSpace() = default;

    // What the patching layer asks of the process or the file, recorded; the answers are set.
    struct Write {
        Travex::Address to;
        unsigned size;
        const void *from;
    };
    struct Allocation {
        unsigned size;
        unsigned type;
        Travex::Address near;
        bool *err;
    };
    bool writeDataSpace(Travex::Address to, unsigned size, const void *from) {
        writes.push_back({to, size, from});
        return writeAnswer;
    }
    Travex::Address inferiorMalloc(unsigned size, unsigned type, Travex::Address near, bool *err) {
        allocations.push_back({size, type, near, err});
        return mallocAnswer;
    }
    bool inferiorRealloc(Travex::Address a, unsigned size) {
        reallocations.push_back({a, size});
        return reallocAnswer;
    }
    void inferiorFree(Travex::Address a) { frees.push_back(a); }
    /** The mapped object of a code object in this address space, null when none. */
    mapped_object *findObject(const Travex::Varnel::CodeObject *co) const {
        auto it = objects.find(co);
        return it == objects.end() ? nullptr : it->second;
    }
    std::vector<Write> writes;
    std::vector<Allocation> allocations;
    std::vector<std::pair<Travex::Address, unsigned>> reallocations;
    std::vector<Travex::Address> frees;
    bool writeAnswer = true;
    Travex::Address mallocAnswer = 0;
    bool reallocAnswer = true;
    std::map<const Travex::Varnel::CodeObject *, mapped_object *> objects;

    /** True when a binary is being rewritten rather than a live process changed. */
    bool edit() const { return editing; }
    bool editing = true;
    /** The live process being instrumented; null while a file is rewritten. */
    PCProcess *proc() const { return process; }
    PCProcess *process = nullptr;
    Quorin_addressSpace *up_ptr() const { return up; }
    Travex::Architecture getArch() const { return arch; }
    /** The mapped bytes at a, null when a lies outside the mapping. */
    const void *getPtrToInstruction(Travex::Address a) const;
    /** How many bytes are mapped from a on (0 outside the mapping). */
    std::size_t mappedBytesFrom(Travex::Address a) const;

    Quorin_addressSpace *up = nullptr;
    Travex::Architecture arch = Travex::Arch_x86_64;
    Travex::Address mapStart = 0;
    const unsigned char *mapBytes = nullptr;
    std::size_t mapLength = 0;
};

class PCProcess : public AddressSpace {};

/** The instrumenter's parallel region. */
class int_parRegion {
public:
    int_parRegion(Travex::Address start, Travex::Address end, func_instance *f, Travex::Varnel::ParRegion *parsed)
        : start_(start), end_(end), func_(f), parsed_(parsed) {}
    Travex::Address get_address() const { return start_; }
    Travex::Address get_end_address() const { return end_; }
    func_instance *intFunc() const { return func_; }
    /** The clause values the region was given; -1 for a key it has none of. */
    int getClause(const char *key) const;
    /** Sets the value of key; false when the region has no such clause. */
    bool replaceOMPParameter(const char *key, int value);
    void printDetails() { parsed_->printDetails(); }

    std::map<std::string, int> clauses;

private:
    Travex::Address start_;
    Travex::Address end_;
    func_instance *func_;
    Travex::Varnel::ParRegion *parsed_;
};

/** The instrumenter's loaded object: its code base, code object and address space, the modules
 *  it answers by parsed module, and what was added to it (recorded). */
class mapped_object {
public:
    explicit mapped_object(Travex::Address base, Travex::Varnel::CodeObject *co = nullptr, AddressSpace *as = nullptr)
        : base_(base), co_(co), as_(as) {}
    Travex::Address codeBase() const { return base_; }
    Travex::Varnel::CodeObject *parse_img() const { return co_; }
    AddressSpace *proc() const { return as_; }

    /** The module made for a parsed module, null when there is none. */
    mapped_module *findModule(pdmodule *p) const {
        auto it = modules.find(p);
        return it == modules.end() ? nullptr : it->second;
    }
    void addFunction(func_instance *f) { addedFunctions.push_back(f); }
    /** This object's copy of a module of the object it was forked from, made once. */
    mapped_module *getOrCreateForkedModule(mapped_module *parent);
    /** The instrumenter's block over a parsed block, null when there is none. */
    block_instance *findBlock(Travex::Varnel::Block *b) const {
        auto it = blocks.find(b);
        return it == blocks.end() ? nullptr : it->second;
    }

    std::map<pdmodule *, mapped_module *> modules;
    std::map<Travex::Varnel::Block *, block_instance *> blocks;
    std::vector<func_instance *> addedFunctions;
    std::vector<std::unique_ptr<mapped_module>> forkedModules;

private:
    Travex::Address base_;
    Travex::Varnel::CodeObject *co_;
    AddressSpace *as_;
};

/** The instrumenter's patch object: the patching layer's view of one mapped object, in the
 *  address space that holds it. */
class TrxObject : public Travex::Ostrel::PatchObject {
public:
    TrxObject(mapped_object *o, AddressSpace *as)
        : PatchObject(o->parse_img(), o->codeBase()), obj_(o), as_(as) {}
    mapped_object *lowlevel_obj() const { return obj_; }
    AddressSpace *addrSpace() const { return as_; }

private:
    mapped_object *obj_;
    AddressSpace *as_;
};

// The public objects the value classes hand out.

namespace Travex {
namespace Quillet {
/** The symbol table's local variable or parameter: its frame offset (a stack height: from the
 *  stack pointer at the function's entry) and its size in bytes. */
class localVar {
public:
    localVar(std::string n, std::int64_t frameOffset, int sz) : name(std::move(n)), offset(frameOffset), size(sz) {}
    std::string name;
    std::int64_t offset;
    int size;
};
} // namespace Quillet
} // namespace Travex

class Quorin_localVar {
public:
    explicit Quorin_localVar(Travex::Quillet::localVar *v) : var(v) {}
    Travex::Quillet::localVar *getSymtabVar() const { return var; }
    Travex::Quillet::localVar *var;
};

class Quorin_basicBlockLoop {
public:
    explicit Quorin_basicBlockLoop(Travex::Varnel::Loop *l) : loop(l) {}
    /** True for an address of the loop's own blocks. */
    bool containsAddress(Travex::Address a) const;
    Travex::Varnel::Loop *loop;
};

/** The public function: its instrumenter function, address space, variables, points and flow
 *  graph, as a test sets them. */
class Quorin_function {
public:
    enum { entryPoints = 0, exitPoints = 1 };
    func_instance *lowlevel_func() const { return ifunc; }
    Quorin_addressSpace *getAddSpace() const { return addSpace; }
    std::vector<Quorin_localVar *> *getParams() { return &params; }
    std::vector<Quorin_localVar *> *getVars() { return &vars; }
    /** The entry (0) or exit (1) points; null for another location. */
    std::vector<Quorin_point *> *findPoint(int location);
    Quorin_flowGraph *getCFG() const { return cfg; }

    std::string name;
    func_instance *ifunc = nullptr;
    Quorin_addressSpace *addSpace = nullptr;
    std::vector<Quorin_localVar *> params;
    std::vector<Quorin_localVar *> vars;
    std::vector<Quorin_point *> entry;
    std::vector<Quorin_point *> exit;
    Quorin_flowGraph *cfg = nullptr;
    std::vector<int> findPointLog;
};

/** A public point, as made by its constructor or by an address space. */
class Quorin_point {
public:
    Quorin_point(Quorin_addressSpace *as, Quorin_function *f, Quorin_edge *e, instPoint *p, AddressSpace *ll)
        : addSpace(as), func(f), edge(e), point(p), llAddSpace(ll) {}
    Quorin_addressSpace *addSpace;
    Quorin_function *func;
    Quorin_edge *edge;
    instPoint *point;
    AddressSpace *llAddSpace;
    int kind = -1;
    /** The instruction address of the point. */
    Travex::Address address = 0;
    Travex::Address getAddress() const { return address; }
    Quorin_function *getFunction() const { return func; }
    /** The memory access of the instruction at the point, null when it has none. */
    const Quorin_memoryAccess *getMemoryAccess() const { return memacc; }
    const Quorin_memoryAccess *memacc = nullptr;
};

class Quorin_snippet;
class Quorin_image;

/** What a snippet insertion returns; a test matches it to the insertion it records. */
class QuorinSnippetHandle {
public:
    explicit QuorinSnippetHandle(int i) : index(i) {}
    int index;
};

/** One public object (a loaded file): the functions it answers by name. */
class Quorin_object {
public:
    /** Appends the functions named name; null when it has none. */
    std::vector<Quorin_function *> *findFunction(const std::string &name, std::vector<Quorin_function *> &out,
                                                 bool notify, bool regex, bool incUninstrumentable,
                                                 bool dontThrow);
    std::multimap<std::string, Quorin_function *> functions;
    std::vector<std::string> asked;
};

/** The public image: its objects and the points at each address. */
class Quorin_image {
public:
    bool findPoints(Travex::Address a, std::vector<Quorin_point *> &out);
    void getObjects(std::vector<Quorin_object *> &out) { out.insert(out.end(), objects.begin(), objects.end()); }
    std::multimap<Travex::Address, Quorin_point *> points;
    std::vector<Quorin_object *> objects;
};

/** The public address space: makes one public point per request, or none when told to; records
 *  every snippet insertion and deletion. */
class Quorin_addressSpace {
public:
    ~Quorin_addressSpace();
    Quorin_point *findOrCreateBPPoint(Quorin_function *f, instPoint *p, int kind);
    /** The public function of f, made on the first request. */
    Quorin_function *findOrCreateFunction(func_instance *f);
    std::map<func_instance *, std::unique_ptr<Quorin_function>> functions;
    bool giveNone = false;
    std::vector<std::unique_ptr<Quorin_point>> points;

    enum { noTiming = -1 };
    /** One insertion: the snippet's class and node, where, when (noTiming for the form without
     *  one) and in which order, and the handle given (null when told to fail). */
    struct Insertion {
        const std::type_info *snippetClass;
        std::shared_ptr<AstNode> node;
        Travex::Address at;
        int timing;
        int order;
        QuorinSnippetHandle *handle;
    };
    QuorinSnippetHandle *insertSnippet(const Quorin_snippet &s, Quorin_point &p, int order);
    QuorinSnippetHandle *insertSnippet(const Quorin_snippet &s, Quorin_point &p, int timing, int order);
    /** Frees the handle; answers deleteAnswer. */
    bool deleteSnippet(QuorinSnippetHandle *h);
    Quorin_image *getImage() const { return image; }

    Quorin_image *image = nullptr;
    /** Insertions (counting from 1) that give null. */
    std::set<int> failInsertions;
    bool deleteAnswer = true;
    std::vector<Insertion> inserted;
    std::vector<int> deleted;

private:
    QuorinSnippetHandle *record(const Quorin_snippet &s, Quorin_point &p, int timing, int order);
    std::set<QuorinSnippetHandle *> live_;
};

/** The public basic block: its instrumenter function and block. */
class Quorin_basicBlock {
public:
    Quorin_basicBlock(func_instance *f, block_instance *b) : f_(f), b_(b) {}
    func_instance *ifunc() const { return f_; }
    block_instance *block() const { return b_; }

private:
    func_instance *f_;
    block_instance *b_;
};

/** The public flow graph: its function, public blocks and address space. */
class Quorin_flowGraph {
public:
    func_instance *ll_func() const { return func; }
    Quorin_function *getFunction() const { return bfunc; }
    Quorin_addressSpace *getAddSpace() const { return addSpace; }
    /** The public block over b, null when the graph has none. */
    Quorin_basicBlock *findBlock(block_instance *b) const;

    /** Appends the loops of the function. */
    bool getLoops(std::vector<Quorin_basicBlockLoop *> &out) const {
        out.insert(out.end(), loops.begin(), loops.end());
        return true;
    }

    func_instance *func = nullptr;
    Quorin_function *bfunc = nullptr;
    Quorin_addressSpace *addSpace = nullptr;
    std::vector<Quorin_basicBlock *> blocks;
    std::vector<Quorin_basicBlockLoop *> loops;
};

class Quorin_module {
public:
    mapped_object *lowlevel_mod() const { return obj; }
    mapped_object *obj = nullptr;
};

/** The public process: answers the function at an address and records each question. */
class Quorin_process {
public:
    Quorin_function *findFunctionByAddr(void *addr);
    std::map<void *, Quorin_function *> functions;
    std::vector<void *> asked;
};

class Quorin_thread {
public:
    Quorin_process *getProcess() const { return proc; }
    Quorin_process *proc = nullptr;
};


#endif
