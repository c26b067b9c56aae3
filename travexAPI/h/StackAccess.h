// The stack-frame accesses of one instruction: base register, its height, the frame offset
// reached and the kind of access.
#ifndef TRAVEX_TRAVEXAPI_STACKACCESS_H
#define TRAVEX_TRAVEXAPI_STACKACCESS_H

#include "Instruction.h"
#include "MachRegister.h"
#include "StackAnalysis.h"
#include "Visitor.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Travex {
namespace Varnel {
class Block;
class Function;
} // namespace Varnel

class StackAccess {
public:
    enum StackAccessType {
        DEBUGINFO_LOCAL = 0,
        DEBUGINFO_PARAM = 1,
        SAVED = 2,
        WRITE = 3,
        UNKNOWN = 4,
        READ = 5,
        READWRITE = 6,
        REGHEIGHT = 7,
        // 8: an access found while analysing a definition; its memory kind is not classified.
        MISUNDERSTOOD = 9,
    };

    MachRegister reg;
    StackAnalysis::Height regHeight;
    StackAnalysis::Definition regDef;
    StackAnalysis::Height readHeight;
    StackAccessType type = UNKNOWN;
    std::int64_t disp = 0;
    bool skipReg = false;

    static std::string printStackAccessType(StackAccessType t);
    std::string format() const;
};

/** True for the kinds known from debug information. */
bool isDebugType(StackAccess::StackAccessType t);

/** The accesses of one instruction, per base register. */
typedef std::map<MachRegister, std::set<StackAccess *>> Accesses;

/** Every stack-frame access of the x86 or x86-64 instruction insn at addr, into accesses (the
 *  caller owns the new accesses); the defining instructions that must not be taken for frame
 *  accesses of their own (a call's argument set-up, a register's several possible heights) into
 *  exclude. False when the instruction's stack use is not understood. */
bool getAccesses(Varnel::Function *func, Varnel::Block *block, Address addr,
                 const Brennac::Instruction &insn, Accesses *accesses, std::set<Address> &exclude,
                 bool analyzeDefinition = false);

/** Whether insn reaches the frame through reg, which holds regHeight from regDef; the new
 *  access (owned by the caller) goes out through access. */
bool getMemoryOffset(Varnel::Function *func, Varnel::Block *block, const Brennac::Instruction &insn,
                     Address addr, MachRegister reg, StackAnalysis::Height regHeight,
                     StackAnalysis::Definition regDef, StackAccess *&access, Architecture arch,
                     bool analyzeDefinition = false);

/** The smallest size of the instruction's operands (0-sized ones aside). */
int getAccessSize(const Brennac::Instruction &insn);

/** True when every entry has the same height. */
bool defsSameHeights(const StackAnalysis::DefHeightSet &defs);

/** Postfix evaluation of an address with a stack of values; it stops at the first
 *  dereference. The two evaluators differ in what a register stands for. */
class StackHeightEvaluator : public Brennac::Visitor {
public:
    void visit(Brennac::BinaryFunction *) override;
    void visit(Brennac::Immediate *) override;
    void visit(Brennac::Dereference *) override;
    bool isDefined() const { return defined_ && results_.size() == 1; }
    std::int64_t getResult() const { return results_.size() == 1 ? results_.back() : 0; }

protected:
    std::vector<std::int64_t> results_;
    bool defined_ = true;
    bool done_ = false;
};

/** Evaluation over the heights of a set of definitions, recording whether it used a register
 *  of unknown (TOP) or failed (BOTTOM) height. */
class detectToppedLoc : public StackHeightEvaluator {
public:
    explicit detectToppedLoc(const std::map<Absloc, StackAnalysis::Height> &defs) : defs_(defs) {}
    void visit(Brennac::RegisterAST *) override;
    using StackHeightEvaluator::visit;
    bool isTopped() const { return topped_; }
    bool isBottomed() const { return bottomed_; }

private:
    const std::map<Absloc, StackAnalysis::Height> &defs_;
    bool topped_ = false;
    bool bottomed_ = false;
};

/** Postfix evaluation of an address with every register at its stack height (the register under
 *  test at the height given for it), or, in zero mode, with every register at 0, which leaves
 *  the displacement. */
class zeroAllGPRegisters : public StackHeightEvaluator {
public:
    zeroAllGPRegisters(Address pc, Varnel::Function *f, Varnel::Block *b, Architecture arch,
                       const StackAnalysis *sa, MachRegister reg, StackAnalysis::Height regHeight,
                       bool zeroMode)
        : pc_(pc), func_(f), block_(b), arch_(arch), sa_(sa), reg_(reg), regHeight_(regHeight),
          zeroMode_(zeroMode) {}
    void visit(Brennac::RegisterAST *) override;
    using StackHeightEvaluator::visit;

private:
    Address pc_;
    Varnel::Function *func_;
    Varnel::Block *block_;
    Architecture arch_;
    const StackAnalysis *sa_;
    MachRegister reg_;
    StackAnalysis::Height regHeight_;
    bool zeroMode_;
};

} // namespace Travex

#endif
