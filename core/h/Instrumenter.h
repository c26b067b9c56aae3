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
#include "Statement.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class AddressSpace;
class Quorin_addressSpace;
class Quorin_basicBlock;
class Quorin_edge;
class Quorin_function;
class Quorin_memoryAccess;
class Quorin_point;
class block_instance;
class func_instance;

namespace Travex {
namespace Ostrel {

/** The patching layer's edge: its type and the parsed edge under it. */
class PatchEdge {
public:
    PatchEdge(Varnel::EdgeTypeEnum type, Varnel::Edge *parsed, block_instance *src, block_instance *trg)
        : type_(type), parsed_(parsed), src_(src), trg_(trg) {}
    virtual ~PatchEdge() = default;
    Varnel::EdgeTypeEnum type() const { return type_; }
    Varnel::Edge *edge() const { return parsed_; }
    block_instance *src() const { return src_; }
    block_instance *trg() const { return trg_; }

private:
    Varnel::EdgeTypeEnum type_;
    Varnel::Edge *parsed_;
    block_instance *src_;
    block_instance *trg_;
};

} // namespace Ostrel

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

class block_instance {};

class edge_instance : public Travex::Ostrel::PatchEdge {
public:
    using PatchEdge::PatchEdge;
};

/** The instrumenter's point; the makers keep every point they make. */
class instPoint {
public:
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

class func_instance {
public:
    explicit func_instance(AddressSpace *as) : as_(as) {}
    AddressSpace *proc() const { return as_; }

private:
    AddressSpace *as_;
};

/** The instrumenter's address space: its public face (null when none exists), its architecture,
 *  the one range of bytes it maps, and the functions it answers by address. */
class AddressSpace {
public:
    virtual ~AddressSpace() = default;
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
    Travex::Varnel::ParRegion *parRegion() const { return parsed_; }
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

class mapped_object {
public:
    explicit mapped_object(Travex::Address base) : base_(base) {}
    Travex::Address codeBase() const { return base_; }

private:
    Travex::Address base_;
};

// The public objects the value classes hand out.

class Quorin_function {};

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
    /** The memory access of the instruction at the point, null when it has none. */
    const Quorin_memoryAccess *getMemoryAccess() const { return memacc; }
    const Quorin_memoryAccess *memacc = nullptr;
};

/** The public address space: makes one public point per request, or none when told to. */
class Quorin_addressSpace {
public:
    Quorin_point *findOrCreateBPPoint(Quorin_function *f, instPoint *p, int kind);
    bool giveNone = false;
    std::vector<std::unique_ptr<Quorin_point>> points;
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

    func_instance *func = nullptr;
    Quorin_function *bfunc = nullptr;
    Quorin_addressSpace *addSpace = nullptr;
    std::vector<Quorin_basicBlock *> blocks;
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
