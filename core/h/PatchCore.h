// Stand-in: the patching core's objects over a parsed program - the patch object that makes
// the patch functions, blocks and edges of one code object on demand, the manager, the points
// and the locations they are made at, and the patching core's address space. They hold what
// they are given and record what they are asked, so that callers can be checked against them.
#ifndef TRAVEX_CORE_PATCHCORE_H
#define TRAVEX_CORE_PATCHCORE_H

#include "Address.h"
#include "CFG.h"
#include "Instruction.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

class block_instance;

namespace Travex {
namespace Ostrel {

class PatchBlock;
class PatchEdge;
class PatchFunction;
class PatchObject;

/** A patch function: over a parsed function, or a copy of another patch function. */
class PatchFunction {
public:
    PatchFunction(Varnel::Function *f, PatchObject *o) : func_(f), obj_(o) {}
    PatchFunction(const PatchFunction *parent, PatchObject *o)
        : func_(parent->func_), obj_(o), parent_(parent) {}
    virtual ~PatchFunction() = default;
    Varnel::Function *function() const { return func_; }
    PatchObject *obj() const { return obj_; }
    const PatchFunction *copiedFrom() const { return parent_; }

private:
    Varnel::Function *func_;
    PatchObject *obj_;
    const PatchFunction *parent_ = nullptr;
};

/** A patch block: over a parsed block, or a copy of another patch block. */
class PatchBlock {
public:
    PatchBlock() = default;
    PatchBlock(Varnel::Block *b, PatchObject *o) : block_(b), obj_(o) {}
    PatchBlock(const PatchBlock *parent, PatchObject *o) : block_(parent->block_), obj_(o), parent_(parent) {}
    virtual ~PatchBlock() = default;
    Varnel::Block *block() const { return block_; }
    PatchObject *obj() const { return obj_; }
    const PatchBlock *copiedFrom() const { return parent_; }
    Address start() const { return block_ ? block_->start() : 0; }
    Address end() const { return block_ ? block_->end() : 0; }

private:
    Varnel::Block *block_ = nullptr;
    PatchObject *obj_ = nullptr;
    const PatchBlock *parent_ = nullptr;
};

/** A patch edge between two patch blocks: over a parsed edge, a copy of another patch edge, or
 *  (for the public value classes) just a type between two instrumenter blocks. */
class PatchEdge {
public:
    PatchEdge(Varnel::Edge *e, PatchBlock *src, PatchBlock *trg)
        : type_(e ? e->type() : Varnel::NOEDGE), parsed_(e), src_(src), trg_(trg) {}
    PatchEdge(const PatchEdge *parent, PatchBlock *src, PatchBlock *trg)
        : type_(parent->type_), parsed_(parent->parsed_), src_(src), trg_(trg), parent_(parent) {}
    PatchEdge(Varnel::EdgeTypeEnum type, Varnel::Edge *parsed, block_instance *src, block_instance *trg);
    virtual ~PatchEdge() = default;
    Varnel::EdgeTypeEnum type() const { return type_; }
    Varnel::Edge *edge() const { return parsed_; }
    PatchBlock *source() const { return src_; }
    PatchBlock *target() const { return trg_; }
    /** The ends as the instrumenter's blocks (defined beside block_instance). */
    block_instance *src() const;
    block_instance *trg() const;
    const PatchEdge *copiedFrom() const { return parent_; }

private:
    Varnel::EdgeTypeEnum type_;
    Varnel::Edge *parsed_;
    PatchBlock *src_;
    PatchBlock *trg_;
    const PatchEdge *parent_ = nullptr;
};

/** The patch objects of one code object, made when first asked for (with create set) and
 *  owned here; every lookup is recorded. */
class PatchObject {
public:
    PatchObject(Varnel::CodeObject *co, Address codeBase) : co_(co), codeBase_(codeBase) {}
    virtual ~PatchObject() = default;
    PatchObject(const PatchObject &) = delete;
    PatchObject &operator=(const PatchObject &) = delete;

    Varnel::CodeObject *co() const { return co_; }
    Address codeBase() const { return codeBase_; }

    PatchFunction *getFunc(Varnel::Function *f, bool create = true);
    PatchBlock *getBlock(Varnel::Block *b, bool create = true);
    PatchEdge *getEdge(Varnel::Edge *e, PatchBlock *src, PatchBlock *trg, bool create = true);
    /** Registers a block made elsewhere (by a CFG maker). */
    void addBlock(PatchBlock *b);

    std::vector<Varnel::Block *> blockLookups;
    std::vector<Varnel::Edge *> edgeLookups;
    std::vector<Varnel::Function *> funcLookups;
    std::vector<PatchBlock *> added;

private:
    Varnel::CodeObject *co_;
    Address codeBase_;
    std::map<Varnel::Function *, std::unique_ptr<PatchFunction>> funcs_;
    std::map<Varnel::Block *, PatchBlock *> blocks_;
    std::vector<std::unique_ptr<PatchBlock>> ownedBlocks_;
    std::map<Varnel::Edge *, std::unique_ptr<PatchEdge>> edges_;
};

/** The patching core's manager; the point makers hold it through a shared pointer. */
class PatchMgr {};
typedef boost::shared_ptr<PatchMgr> PatchMgrPtr;

/** Where points are asked for: any of its members may be null. */
struct Location {
    PatchFunction *func = nullptr;
    PatchBlock *block = nullptr;
    Address addr = 0;
    Brennac::Instruction insn;
    PatchEdge *edge = nullptr;
};

/** A point of the patching core, from one of its five constructors, with what it was given. */
class Point {
public:
    enum Type : unsigned {
        PreInsn = 0x1,
        PostInsn = 0x2,
        BlockEntry = 0x8,
        BlockExit = 0x10,
        BlockDuring = 0x20,
        FuncEntry = 0x40,
        PreCall = 0x80,
        FuncDuring = 0x100,
        EdgeDuring = 0x200,
        PostCall = 0x4000,
        FuncExit = 0x8000,
    };
    enum Made { Unmade, OfFunc, OfFuncSite, OfBlock, OfInsn, OfEdge };

    Point() = default;
    Point(Type t, PatchMgrPtr mgr, PatchFunction *f) : made(OfFunc), type(t), mgr(std::move(mgr)), func(f) {}
    Point(Type t, PatchMgrPtr mgr, PatchFunction *f, PatchBlock *b)
        : made(OfFuncSite), type(t), mgr(std::move(mgr)), func(f), block(b) {}
    Point(Type t, PatchMgrPtr mgr, PatchBlock *b, PatchFunction *f)
        : made(OfBlock), type(t), mgr(std::move(mgr)), func(f), block(b) {}
    Point(Type t, PatchMgrPtr mgr, PatchBlock *b, Address a, Brennac::Instruction i, PatchFunction *f)
        : made(OfInsn), type(t), mgr(std::move(mgr)), func(f), block(b), addr(a), insn(std::move(i)) {}
    Point(Type t, PatchMgrPtr mgr, PatchEdge *e, PatchFunction *f)
        : made(OfEdge), type(t), mgr(std::move(mgr)), func(f), edge(e) {}
    virtual ~Point() = default;

    Made made = Unmade;
    Type type = PreInsn;
    PatchMgrPtr mgr;
    PatchFunction *func = nullptr;
    PatchBlock *block = nullptr;
    Address addr = 0;
    Brennac::Instruction insn;
    PatchEdge *edge = nullptr;
};

/** The patching core's address space: the objects loaded into it, in order. */
class AddrSpace {
public:
    virtual ~AddrSpace() = default;
    virtual bool loadObject(PatchObject *obj);
    std::vector<PatchObject *> loaded;
};

} // namespace Ostrel
} // namespace Travex

#endif
