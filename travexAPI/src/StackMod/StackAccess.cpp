/*
 * Finds which stack heights an x86 instruction may touch, so that stack frames can be changed
 * without breaking it. getAccesses takes the registers the instruction reads, asks the stack
 * analysis for every definition that can reach them, and has memoryOffset work out the height and
 * displacement for each. Visitors evaluate the address expressions on a small value stack, with
 * register heights filled in or set to zero. Definitions that must be left alone go into the
 * exclude set, and a false result means that the instruction could not be understood well enough.
 * Accesses are allocated here and handed over through the caller's map.
 */
#include "StackAccess.h"

#include "ABI.h"
#include "BinaryFunction.h"
#include "CFG.h"
#include "Dereference.h"
#include "Immediate.h"
#include "Operand.h"
#include "Register.h"
#include "entryIDs.h"
#include "stackmodsDebug.h"

#include <cassert>

namespace Travex {

std::string StackAnalysis::Height::format() const {
    if (isTop()) return "TOP";
    if (isBottom()) return "BOTTOM";
    return std::to_string(height_);
}

// Depends on the numeric order of the enumeration: the values below 2 are the debug types.
bool isDebugType(StackAccess::StackAccessType t) { return t < 2; }

std::string StackAccess::printStackAccessType(StackAccessType t) {
    switch (t) {
    case DEBUGINFO_LOCAL: return "DEBUGINFO_LOCAL";
    case DEBUGINFO_PARAM: return "DEBUGINFO_PARAM";
    case SAVED: return "SAVED";
    case WRITE: return "WRITE";
    case UNKNOWN: return "UNKNOWN";
    case READ: return "READ";
    case READWRITE: return "READWRITE";
    case REGHEIGHT: return "REGHEIGHT";
    case MISUNDERSTOOD: return "MISUNDERSTOOD";
    }
    return "NOT RECOGNIZED ACCESS TYPE";
}

std::string StackAccess::format() const {
    return "Access to " + std::to_string(readHeight.height()) + " from " + reg.name() + " (at " +
           std::to_string(regHeight.height()) + ", defined: " + regDef.format() + ")" +
           ", insn disp = " + std::to_string(disp) + ", is " + printStackAccessType(type);
}

} // namespace Travex

namespace Travex {

using Brennac::BinaryFunction;
using Brennac::Dereference;
using Brennac::Expression;
using Brennac::Immediate;
using Brennac::Instruction;
using Brennac::Operand;
using Brennac::RegisterAST;
typedef StackAnalysis::Height Height;

namespace {

// Frame offsets above this are not the frame's: the instruction addresses something else.
constexpr std::int64_t maxFrameOffset = 20480;

// Checks the names of both architectures, so callers need not know which one applies.
bool isProgramCounter(MachRegister r) {
    return r == MachRegister::getPC(Arch_x86) || r == MachRegister::getPC(Arch_x86_64) ||
           r == x86::eip || r == x86_64::eip;
}

// Pops two values and pushes what op makes of them; an evaluation that has fewer than two
// values, or an operation other than add and multiply, is invalid.
void combine(std::vector<std::int64_t> &results, bool &defined, const BinaryFunction *b) {
    if (results.size() < 2 || !(b->isAdd() || b->isMultiply())) {
        defined = false;
        return;
    }
    // The arithmetic is done unsigned because signed overflow is undefined; the bits are the same,
    // so -24 plus 16 still gives -8.
    std::uint64_t x = static_cast<std::uint64_t>(results.back());
    results.pop_back();
    std::uint64_t y = static_cast<std::uint64_t>(results.back());
    results.pop_back();
    results.push_back(static_cast<std::int64_t>(b->isAdd() ? x + y : x * y));
}

std::int64_t immediateValue(const Immediate *i) {
    return static_cast<std::int64_t>(i->eval().convert());
}

} // namespace

// Relies on operands being visited before their operator, so both values are already on the stack.
void StackHeightEvaluator::visit(BinaryFunction *b) {
    if (!done_) combine(results_, defined_, b);
}
void StackHeightEvaluator::visit(Immediate *i) {
    if (!done_) results_.push_back(immediateValue(i));
}
// What memory holds is not known, so a dereference inside the address ends the evaluation, and
// later visits change nothing.
void StackHeightEvaluator::visit(Dereference *) { done_ = true; }

// Notes whether an address uses a register of unknown (top) or conflicting (bottom) height. A
// register missing from defs_ counts as top, whereas the program counter counts as known. A value
// is pushed in each case, so that a later add or multiply finds its two operands.
void detectToppedLoc::visit(RegisterAST *r) {
    if (done_) return;
    if (isProgramCounter(r->getID())) {
        results_.push_back(0);
        return;
    }
    auto it = defs_.find(Absloc(r->getID()));
    Height h = it == defs_.end() ? Height::top() : it->second;
    if (h.isTop()) topped_ = true;
    if (h.isBottom()) bottomed_ = true;
    results_.push_back(h.isTop() || h.isBottom() ? 0 : h.height());
}

// Supplies register values for an address in two modes. In zero mode every register is 0, which
// leaves the displacement. Otherwise the register under test takes the height of the one
// definition being examined, and the others are looked up in the analysis.
void zeroAllGPRegisters::visit(RegisterAST *r) {
    if (done_) return;
    if (zeroMode_) {
        results_.push_back(0);
        return;
    }
    if (isProgramCounter(r->getID())) {
        results_.push_back(static_cast<std::int64_t>(pc_));
        return;
    }
    Height h = r->getID() == reg_ ? regHeight_ : sa_->find(block_, pc_, Absloc(r->getID()));
    // Without a usable height the register adds 0 and the evaluation goes on.
    if (h.isTop() || h.isBottom()) {
        results_.push_back(0);
        return;
    }
    stackmods_printf_int("\t\t\t found %s height = %ld\n", r->getID().name().c_str(),
                         static_cast<long>(h.height()));
    results_.push_back(h.height());
}

// Returns the smallest non-zero operand size: sizes 8, 0 and 4 give 4. The result is 0 when no
// operand has a size.
int getAccessSize(const Instruction &insn) {
    std::vector<Operand> ops;
    insn.getOperands(ops);
    int size = 0;
    for (const Operand &op : ops) {
        if (!op.getValue()) continue;
        int s = static_cast<int>(op.getValue()->size());
        if (size == 0 || (s != 0 && s < size)) size = s;
    }
    return size;
}

// An empty set counts as agreeing.
bool defsSameHeights(const StackAnalysis::DefHeightSet &defs) {
    if (defs.empty()) return true;
    const Height &h = defs.begin()->height;
    for (const auto &d : defs)
        if (d.height != h) return false;
    return true;
}

namespace {

// Reading is tested first, so an operand that both reads and writes the register reports a read.
// The reads flag is left untouched when the result is false.
bool usesRegister(const Operand &op, MachRegister reg, bool &reads) {
    std::set<RegisterAST::Ptr> regs;
    op.getReadSet(regs);
    for (const auto &r : regs)
        if (r->getID() == reg) {
            reads = true;
            return true;
        }
    regs.clear();
    op.getWriteSet(regs);
    for (const auto &r : regs)
        if (r->getID() == reg) {
            reads = false;
            return true;
        }
    return false;
}

// The address an operand's value names: a one-child dereference's child, a pushed register
// itself; none for an immediate or another bare register.
Expression::Ptr addressOf(const Expression::Ptr &value, bool isPush) {
    if (boost::dynamic_pointer_cast<Immediate>(value)) return nullptr;
    if (boost::dynamic_pointer_cast<RegisterAST>(value)) return isPush ? value : nullptr;
    if (auto d = boost::dynamic_pointer_cast<Dereference>(value)) return d->address();
    // Any other expression is taken as the address itself, which covers operands that compute an
    // address without dereferencing it.
    return value;
}

} // namespace

namespace {

// getMemoryOffset over an analysis the caller has made already: getAccesses asks once per
// register and height, and one tracker run per instruction is enough.
bool memoryOffset(const StackAnalysis &sa, Varnel::Function *func, Varnel::Block *block,
                  const Instruction &insn, Address addr, MachRegister reg, Height regHeight,
                  StackAnalysis::Definition regDef, StackAccess *&access, Architecture arch,
                  bool analyzeDefinition) {
    stackmods_printf_int("\t\t\t getMemoryOffset for %s; checking reg %s = %s\n",
                         insn.format().c_str(), reg.name().c_str(), regHeight.format().c_str());
    int type = 8;
    // When a definition is analysed, the instruction need not touch memory; otherwise one that
    // does not is rejected here.
    if (!analyzeDefinition) {
        bool r = insn.readsMemory(), w = insn.writesMemory();
        if (r && w) type = StackAccess::READWRITE;
        else if (r) type = StackAccess::READ;
        else if (w) type = StackAccess::WRITE;
        else return false;
    }
    const bool isPush = insn.getOperation().getID() == e_push;
    std::vector<Operand> ops;
    insn.getOperands(ops);
    bool found = false;
    std::int64_t readHeight = 0, disp = 0;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Operand &op = ops[i];
        stackmods_printf_int("\t\t\t\t operand[%d] = %s\n", static_cast<int>(i),
                             op.format(arch).c_str());
        // An invalid register turns the filter off, so all operands are considered.
        if (reg.isValid()) {
            bool reads = false;
            if (!usesRegister(op, reg, reads)) continue;
            stackmods_printf_int(reads ? "\t\t\t\t\t reads reg\n" : "\t\t\t\t\t writes reg\n");
        }
        if (!op.getValue()) break;
        Expression::Ptr address = addressOf(op.getValue(), isPush);
        if (!address) continue;
        // The address is evaluated twice, since the height and the displacement are both wanted.
        // For a register at -24 and an operand of register plus 16, the first run gives -8 and the
        // second gives 16.
        zeroAllGPRegisters heights(addr, func, block, arch, &sa, reg, regHeight, false);
        address->apply(&heights);
        if (!heights.isDefined()) continue;
        zeroAllGPRegisters zeros(addr, func, block, arch, &sa, reg, regHeight, true);
        address->apply(&zeros);
        found = true;
        // If several operands qualify, the last one decides.
        readHeight = heights.getResult();
        disp = zeros.getResult();
        // An x86 displacement of an unsigned type above 2^31 is a negative 32-bit offset.
        if (arch == Arch_x86 && disp > 0x7FFFFFFF && disp <= 0xFFFFFFFF)
            disp -= std::int64_t(1) << 32;
    }
    if (!found) return false;

    access = new StackAccess;
    access->reg = reg;
    access->regHeight = regHeight;
    access->regDef = regDef;
    access->readHeight = Height(readHeight);
    access->type = static_cast<StackAccess::StackAccessType>(type);
    access->disp = disp;
    access->skipReg = false;
    stackmods_printf_int("\t\t\t\t found offset %ld, disp = %ld, type = %d\n",
                         static_cast<long>(readHeight), static_cast<long>(disp), type);
    if (isPush) {
        const std::int64_t word = arch == Arch_x86 ? 4 : 8;
        access->type = StackAccess::SAVED;
        // A push lowers the stack pointer before it stores, while the analysis gives the height
        // before the instruction. With a height of -16 in 64-bit code, the saved value is at -24.
        access->regHeight = access->regHeight + Height(-word);
        access->readHeight = access->readHeight + Height(-word);
    }
    return true;
}

} // namespace

bool getMemoryOffset(Varnel::Function *func, Varnel::Block *block, const Instruction &insn,
                     Address addr, MachRegister reg, Height regHeight,
                     StackAnalysis::Definition regDef, StackAccess *&access, Architecture arch,
                     bool analyzeDefinition) {
    // The temporary analysis lives until the call returns, and the access keeps no reference to
    // it. Callers with many queries should share one analysis, as getAccesses does.
    return memoryOffset(StackAnalysis(func), func, block, insn, addr, reg, regHeight, regDef,
                        access, arch, analyzeDefinition);
}

namespace {

// Adds the addresses of a set's definitions to exclude; false for one without an address.
bool excludeDefinitions(const StackAnalysis::DefHeightSet &defs, std::set<Address> &exclude) {
    for (const auto &d : defs) {
        // Addresses added before the failing definition stay in exclude, so the set may be partly
        // filled when the result is false.
        if (!d.def.hasAddress) return false;
        exclude.insert(d.def.addr);
    }
    return true;
}

// A call's argument set-up: the parameter registers' definitions, and those of the stack slots
// the arguments are passed in.
bool excludeCallArguments(const StackAnalysis &sa, Varnel::Block *block, Address addr,
                          Architecture arch, std::set<Address> &exclude) {
    const unsigned width = arch == Arch_x86_64 ? 8 : 4;
    std::set<std::int64_t> argHeights;
    for (MachRegister r : ABI::getABI(width)->getParameterRegisters()) {
        if (r.regClass() != 0x10000) continue;
        StackAnalysis::DefHeightSet defs = sa.findDefHeight(block, addr, Absloc(r));
        // A register with no known definition sets up nothing that can be excluded.
        if (defs.isTopSet()) continue;
        if (!excludeDefinitions(defs, exclude)) return false;
        // A known height in an argument register is a pointer into the stack, so the slot at that
        // height is remembered for the loop below.
        for (const auto &d : defs)
            if (!d.height.isTop() && !d.height.isBottom()) argHeights.insert(d.height.height());
    }
    Height sp = sa.findSP(block, addr);
    for (const auto &slot : sa.findDefHeightPairs(block, addr)) {
        if (slot.first.type() != Absloc::Stack) continue;
        bool take;
        if (sp.isTop() || sp.isBottom()) {
            // Without a stack pointer height the argument area cannot be bounded, so every slot
            // with a known definition is taken.
            take = !slot.second.isTopSet();
        } else {
            std::int64_t off = slot.first.off();
            // Seven words from the stack pointer upwards count as arguments: in 64-bit code with
            // the pointer at -64, offsets from -64 up to but not including -8.
            take = (off >= sp.height() && off < sp.height() + 7 * std::int64_t(width)) ||
                   argHeights.count(off);
        }
        if (take && !excludeDefinitions(slot.second, exclude)) return false;
    }
    return true;
}

// The write side: a stack height must not leak to memory the analysis cannot place, and no
// memory operand may be addressed from a register whose height the analysis gave up on.
bool checkMemoryOperands(const Instruction &insn, const std::map<Absloc, Height> &defined) {
    std::vector<Operand> ops;
    insn.getOperands(ops);
    std::vector<const Operand *> written;
    for (const Operand &op : ops)
        if (!op.isImplicit() && op.isWritten()) written.push_back(&op);
    // With more than one explicit written operand, it is not settled which value goes to memory,
    // so the instruction is refused.
    if (insn.writesMemory() && written.size() > 1) return false;

    // Looks for a register read directly, not as part of an address, that holds a known stack
    // height; if the instruction also writes memory, that height may be what is stored.
    bool writesStackHeight = false;
    for (const Operand &op : ops) {
        if (op.isImplicit() || !op.getValue()) continue;
        auto r = boost::dynamic_pointer_cast<RegisterAST>(op.getValue());
        if (r && op.isRead()) {
            auto it = defined.find(Absloc(r->getID()));
            if (it != defined.end() && !it->second.isTop() && !it->second.isBottom())
                writesStackHeight = true;
        }
    }
    for (const Operand &op : ops) {
        if (op.isImplicit()) continue;
        auto d = boost::dynamic_pointer_cast<Dereference>(op.getValue());
        // The cast also yields null for an operand without a value, so such operands are passed
        // over here.
        if (!d || !(op.readsMemory() || op.writesMemory())) continue;
        detectToppedLoc loc(defined);
        d->address()->apply(&loc);
        if (op.writesMemory()) {
            if (loc.isBottomed()) {
                stackmods_printf_int("\t\t\t\tINVALID: Writing to unknown stack location\n");
                return false;
            }
            // A write to an unknown address is tolerated unless a stack height may be stored,
            // because that copy could not be tracked if the frame changes. If rbx holds -16 and
            // rax is unknown, storing rbx at the address in rax is refused.
            if (loc.isTopped() && writesStackHeight) {
                stackmods_printf_int("\t\t\t\tINVALID: Writing stack height to topped location\n");
                return false;
            }
        }
        // Reading through an unknown (top) address is allowed; a conflicting one is refused, since
        // it may or may not be a stack slot.
        if (op.readsMemory() && loc.isBottomed()) {
            stackmods_printf_int("\t\t\t\tINVALID: Reading unknown stack location\n");
            return false;
        }
    }
    return true;
}

} // namespace

// Adds an entry to accesses for each register through which the instruction may address the stack,
// and returns false if some access cannot be resolved. Entries and exclusions made before a
// failure remain, so the caller still has to free the accesses in the map.
bool getAccesses(Varnel::Function *func, Varnel::Block *block, Address addr,
                 const Instruction &insn, Accesses *accesses, std::set<Address> &exclude,
                 bool analyzeDefinition) {
    stackmods_printf_int("\t\t getAccesses %s, 0x%lx @ 0x%lx: %s\n",
                         func ? func->name().c_str() : "", block ? static_cast<unsigned long>(block->start()) : 0ul,
                         static_cast<unsigned long>(addr), insn.format().c_str());
    StackAnalysis sa(func);
    std::set<RegisterAST::Ptr> readSet;
    insn.getReadSet(readSet);
    std::map<Absloc, Height> defined = sa.findDefinedHeights(block, addr);

    const unsigned id = insn.getOperation().getID();
    // Far and near returns are accepted without recording anything.
    if (id == e_ret_far || id == e_ret_near) return true;

    const Architecture arch = insn.getArch();
    assert(arch == Arch_x86 || arch == Arch_x86_64);

    if (insn.getCategory() == Brennac::cat_call &&
        !excludeCallArguments(sa, block, addr, arch, exclude))
        return false;

    // Reduces the read set to plain register identities, so each register is handled once even if
    // it appears in several expressions.
    std::set<MachRegister> regs;
    for (const auto &r : readSet) regs.insert(r->getID());
    for (MachRegister reg : regs) {
        StackAnalysis::DefHeightSet defs = sa.findDefHeight(block, addr, Absloc(reg));
        // Creates the entry up front; it is erased below if no access is found, so after a true
        // result each entry added here holds at least one access.
        std::set<StackAccess *> &mine = (*accesses)[reg];
        for (const auto &d : defs) {
            // A register the analysis knows nothing of holds no stack height.
            if (d.height.isTop()) continue;
            StackAccess *a = nullptr;
            if (!memoryOffset(sa, func, block, insn, addr, reg, d.height, d.def, a, arch,
                              analyzeDefinition))
                continue;
            // Tested after memoryOffset has succeeded, so a register with a conflicting height is
            // harmful only if it takes part in an address.
            if (a->regHeight.isBottom()) {
                stackmods_printf_int("\t\t\t\t INVALID: Found access based on register we don't "
                                     "understand (%s = %s)\n",
                                     reg.name().c_str(), a->regHeight.format().c_str());
                delete a;
                return false;
            }
            // The limit applies to the height reached, not to the displacement: 20480 is still
            // kept and 20481 is dropped.
            if (a->readHeight.height() > maxFrameOffset) {
                stackmods_printf_int("\t\t\t\t Found bogus %s. Skipping.\n", a->format().c_str());
                delete a;
                continue;
            }
            // The set holds pointers, so two definitions with equal heights still give two
            // entries.
            mine.insert(a);
        }
        if (mine.empty()) {
            accesses->erase(reg);
            continue;
        }
        if (mine.size() > 1) {
            stackmods_printf_int("\t\t\t\t Multiple access locs possible!\n");
            // With equal heights every path reaches the same location, so no definition needs to
            // be excluded.
            if (defsSameHeights(defs)) {
                stackmods_printf_int("\t\t\t\t All definitions have same height\n");
            } else {
                // When paths disagree, one changed displacement cannot suit them all, so the
                // definitions themselves are excluded. That needs a known height and an address
                // for every one, including those skipped above for having no height.
                for (const auto &d : defs) {
                    if (d.height.isTop() || d.height.isBottom() || !d.def.hasAddress) {
                        stackmods_printf_int("\t\t\t\t INVALID: Multiple accesses possible; "
                                             "missing corresponding definition(s)\n");
                        return false;
                    }
                    exclude.insert(d.def.addr);
                }
            }
        }
    }
    // The operand check comes last and uses the heights at this instruction, so it can still
    // refuse one whose accesses were all resolved.
    return checkMemoryOperands(insn, defined);
}

} // namespace Travex
