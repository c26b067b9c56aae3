/*
 * Works out how far registers and stack slots lie from the stack pointer's value at function
 * entry, which counts as 0. track makes a forward data-flow pass over the function's blocks: step
 * and stepAligned, or stepPowerpc, apply one instruction, and meet joins the states where paths
 * come together. The result is a table from address to heights that the find methods query; TOP or
 * a missing entry means unknown. A table installed with useTable takes the place of the pass, but
 * only for objects constructed afterwards, because the constructor does the lookup.
 */
#include "StackAnalysis.h"

#include "BinaryFunction.h"
#include "CFG.h"
#include "Dereference.h"
#include "Immediate.h"
#include "Instruction.h"
#include "Operand.h"
#include "Register.h"
#include "entryIDs.h"

#include <deque>

#include <mutex>

namespace Travex {

namespace {
std::mutex tablesLock;
std::map<const Varnel::Function *, const StackAnalysis::Table *> &tables() {
    // Allocated once and not deleted, so the map isn't torn down with other statics at exit.
    static auto *t = new std::map<const Varnel::Function *, const StackAnalysis::Table *>;
    return *t;
}
} // namespace

// An installed table wins over tracking. The lock covers only the lookup, so track runs without
// holding it. With a null f and nothing installed for it, table_ stays null and queries come back
// empty.
StackAnalysis::StackAnalysis(const Varnel::Function *f) : table_(nullptr) {
    {
        std::lock_guard<std::mutex> g(tablesLock);
        auto it = tables().find(f);
        if (it != tables().end()) table_ = it->second;
    }
    if (!table_ && f) {
        own_ = track(f);
        table_ = &own_;
    }
}

// Keeps the pointer, not a copy: t has to outlive its entry here and every StackAnalysis
// constructed from it. A null t removes the entry, so objects made later track the function
// themselves.
void StackAnalysis::useTable(const Varnel::Function *f, const Table *t) {
    std::lock_guard<std::mutex> g(tablesLock);
    if (t) tables()[f] = t;
    else tables().erase(f);
}

// The block isn't used, as the address alone is the key. The heights are those before the
// instruction at addr runs; an address the pass didn't reach gives an empty map.
StackAnalysis::DefHeightMap StackAnalysis::findDefHeightPairs(Varnel::Block *, Address addr) const {
    if (!table_) return {};
    auto it = table_->at.find(addr);
    return it == table_->at.end() ? DefHeightMap() : it->second;
}

StackAnalysis::DefHeightSet StackAnalysis::findDefHeight(Varnel::Block *b, Address addr,
                                                         const Absloc &loc) const {
    DefHeightMap m = findDefHeightPairs(b, addr);
    auto it = m.find(loc);
    return it == m.end() ? DefHeightSet() : it->second;
}

namespace {
// One height for a set of definitions: two definitions at -8 give -8, while -8 with -16, or an
// empty set, gives TOP.
StackAnalysis::Height joined(const StackAnalysis::DefHeightSet &s) {
    if (s.empty()) return StackAnalysis::Height::top();
    StackAnalysis::Height h = s.begin()->height;
    for (const auto &d : s)
        if (d.height != h) return StackAnalysis::Height::top();
    return h;
}
} // namespace

StackAnalysis::Height StackAnalysis::find(Varnel::Block *b, Address addr, const Absloc &loc) const {
    return joined(findDefHeight(b, addr, loc));
}

StackAnalysis::Height StackAnalysis::findSP(Varnel::Block *b, Address addr) const {
    DefHeightMap m = findDefHeightPairs(b, addr);
    // The first of these with an entry at addr decides; track uses just one of them per function.
    for (MachRegister sp : {x86_64::rsp, x86::esp, ppc32::r1}) {
        auto it = m.find(Absloc(sp));
        if (it != m.end()) return joined(it->second);
    }
    return Height::top();
}

std::map<Absloc, StackAnalysis::Height> StackAnalysis::findDefinedHeights(Varnel::Block *b,
                                                                         Address addr) const {
    std::map<Absloc, Height> out;
    // Locations whose definitions disagree stay in the result, with TOP as their height.
    for (const auto &e : findDefHeightPairs(b, addr)) out[e.first] = joined(e.second);
    return out;
}


namespace {

using Brennac::Dereference;
using Brennac::Expression;
using Brennac::Immediate;
using Brennac::Instruction;
using Brennac::Operand;
using Brennac::RegisterAST;
typedef StackAnalysis::Height Height;
typedef StackAnalysis::DefHeightMap Heights;

// A frame whose stack pointer was realigned (and $-16,%esp): its slots and the registers that
// point into it, as offsets from the realigned stack pointer. Their heights are no constants,
// but what is saved in those slots may be (the call-frame address main restores on its way
// out).
struct Aligned {
    Address at = 0; // the realigning instruction; 0: none
    std::map<MachRegister, std::int64_t> regs;
    std::map<std::int64_t, Height> slots;
};

// What is known at one point: heights from the entry stack pointer, and offsets from a realigned
// one. The two have different origins and can't be mixed.
struct State {
    Heights heights;
    Aligned aligned;
};

// The architecture's stack and frame pointers, and the bytes by which a push or pop moves the
// stack pointer.
struct Frame {
    MachRegister sp, fp;
    std::int64_t word;
};

Height heightOf(const Heights &s, const Absloc &loc) { return joined(s.count(loc) ? s.at(loc) : StackAnalysis::DefHeightSet()); }

// A write replaces all earlier definitions of loc, so its set then holds just this one.
void define(Heights &s, const Absloc &loc, Address at, Height h) {
    s[loc].clear();
    s[loc].insert(StackAnalysis::DefHeight{StackAnalysis::Definition(at), h});
}

// An ordinary height plus delta; TOP stays TOP.
Height moved(Height h, std::int64_t delta) {
    return h.isTop() || h.isBottom() ? h : h + Height(delta);
}

// The address (base register and displacement) of a memory operand of the form disp(%base).
bool baseAndDisp(const Expression::Ptr &v, MachRegister &base, std::int64_t &disp) {
    auto d = boost::dynamic_pointer_cast<Dereference>(v);
    // A value that is no dereference is taken as the address itself, so an operand such as lea's
    // can be read too.
    Expression::Ptr a = d ? d->address() : v;
    if (auto r = boost::dynamic_pointer_cast<RegisterAST>(a)) {
        base = r->getID();
        disp = 0;
        return true;
    }
    auto b = boost::dynamic_pointer_cast<Brennac::BinaryFunction>(a);
    if (!b || !b->isAdd()) return false;
    std::vector<Expression::Ptr> kids;
    b->getChildren(kids);
    // 8(%rsp) gives rsp and 8, with the immediate on either side of the sum. An address with an
    // index register has another shape and is refused.
    if (kids.size() != 2) return false;
    auto r = boost::dynamic_pointer_cast<RegisterAST>(kids[0]);
    auto i = boost::dynamic_pointer_cast<Immediate>(kids[1]);
    if (!r || !i) {
        r = boost::dynamic_pointer_cast<RegisterAST>(kids[1]);
        i = boost::dynamic_pointer_cast<Immediate>(kids[0]);
    }
    if (!r || !i) return false;
    base = r->getID();
    disp = static_cast<std::int64_t>(i->eval().convert());
    return true;
}

// The stack slot a memory operand addresses through the stack or frame pointer.
bool slotOf(const Heights &s, const Frame &fr, const Expression::Ptr &v, std::int64_t &off) {
    MachRegister base;
    std::int64_t disp;
    if (!boost::dynamic_pointer_cast<Dereference>(v) || !baseAndDisp(v, base, disp)) return false;
    if (base != fr.sp && base != fr.fp) return false;
    Height h = heightOf(s, Absloc(base));
    if (h.isTop() || h.isBottom()) return false;
    // With rsp at -24, 8(%rsp) is the slot at -16.
    off = h.height() + disp;
    return true;
}

// The full-width register a general-purpose one is part of (ecx -> rcx in 64-bit code); with
// wholeOnly, only a full-width register itself. Invalid for everything else.
MachRegister fullRegister(const Frame &fr, MachRegister r, bool wholeOnly = true) {
    if (!r.isValid() || r.regClass() != 0x10000 || r.getArchitecture() != fr.sp.getArchitecture())
        return MachRegister();
    // Every general-purpose family (the high bytes too) numbers its registers as the full ones.
    MachRegister full = MachRegister::inFamilyOf(fr.sp, r.number());
    // In 64-bit code ecx gives rcx with wholeOnly off and an invalid register with it on, since
    // heights are tracked for full registers only.
    if (!full.isValid() || (wholeOnly && full != r)) return MachRegister();
    return full;
}

// The registers a callee need not keep.
std::vector<MachRegister> callClobbered(const Frame &fr) {
    if (fr.word == 8)
        return {x86_64::rax, x86_64::rcx, x86_64::rdx, x86_64::rsi, x86_64::rdi,
                x86_64::r8,  x86_64::r9,  x86_64::r10, x86_64::r11};
    return {x86::eax, x86::ecx, x86::edx};
}

// The last two arguments are constant, so slots are told apart by offset alone.
Absloc slotAt(std::int64_t off) { return Absloc(static_cast<std::int32_t>(off), 0, nullptr); }

// An instruction's operands as the tracker reads them.
struct Operands {
    // Stores a reference to f, so the Frame has to outlive this object.
    Operands(const Frame &f, const Instruction &insn) : fr(f), id(insn.getOperation().getID()) {
        insn.getOperands(ops);
    }
    // The full-width register operand i names, if it is one.
    MachRegister reg(std::size_t i) const {
        // An index past the last operand gives an invalid register, so callers needn't check the
        // count first.
        auto r = i < ops.size() ? boost::dynamic_pointer_cast<RegisterAST>(ops[i].getValue()) : nullptr;
        return r ? fullRegister(fr, r->getID()) : MachRegister();
    }
    // The first immediate operand.
    bool imm(std::int64_t &v) const {
        for (const Operand &op : ops)
            if (auto i = boost::dynamic_pointer_cast<Immediate>(op.getValue())) {
                v = static_cast<std::int64_t>(i->eval().convert());
                return true;
            }
        return false;
    }
    const Frame &fr;
    const unsigned id;
    std::vector<Operand> ops;
};

// The full-width registers insn writes.
std::vector<MachRegister> writtenRegisters(const Frame &fr, const Instruction &insn) {
    std::set<RegisterAST::Ptr> written;
    insn.getWriteSet(written);
    std::vector<MachRegister> out;
    for (const auto &r : written) {
        // wholeOnly is off because a write to ecx changes rcx as well, and the full register must
        // not keep its old height.
        MachRegister full = fullRegister(fr, r->getID(), false);
        if (full.isValid()) out.push_back(full);
    }
    return out;
}

void step(Heights &s, const Frame &fr, Address at, const Instruction &insn) {
    const Absloc sp(fr.sp), fp(fr.fp);
    const Operands o(fr, insn);
    const std::vector<Operand> &ops = o.ops;
    const unsigned id = o.id;
    auto reg = [&](std::size_t i) { return o.reg(i); };
    auto imm = [&](std::int64_t &v) { return o.imm(v); };
    // The height saved in the slot at h, or TOP if h or the slot's content is unknown.
    auto slotValue = [&](Height h) { return h.isTop() || h.isBottom() ? Height::top() : heightOf(s, slotAt(h.height())); };
    Height spH = heightOf(s, sp);
    switch (id) {
    case e_push: {
        MachRegister r = reg(0);
        // Read before the stack pointer changes. In 64-bit code with rsp at 0, a push moves it to
        // -8 and records the register's height, even a TOP, in slot -8.
        Height pushed = r.isValid() ? heightOf(s, Absloc(r)) : Height::top();
        Height nsp = moved(spH, -fr.word);
        define(s, sp, at, nsp);
        if (!nsp.isTop()) define(s, slotAt(nsp.height()), at, pushed);
        return;
    }
    case e_pop: {
        MachRegister r = reg(0);
        if (r.isValid()) define(s, Absloc(r), at, slotValue(spH));
        // A pop into the stack pointer loads it from the slot, so no word is added on top.
        if (r != fr.sp) define(s, sp, at, moved(spH, fr.word));
        return;
    }
    case e_leave: {
        // Read first, since fp is redefined before sp needs it. With rbp at -16, rbp takes what
        // slot -16 holds and rsp becomes -8.
        Height f = heightOf(s, fp);
        define(s, fp, at, slotValue(f));
        define(s, sp, at, moved(f, fr.word));
        return;
    }
    case e_call:
        // The callee pops its return address and keeps the callee-saved registers; the others
        // come back unknown.
        for (MachRegister r : callClobbered(fr)) s.erase(Absloc(r));
        return;
    default:
        break;
    }
    std::int64_t v = 0;
    MachRegister dst = reg(0);
    // Applies to any full register: sub $24 at -8 gives -32. Without an immediate the code goes on
    // to the last line, where dst becomes TOP.
    if ((id == e_sub || id == e_add) && dst.isValid() && imm(v)) {
        define(s, Absloc(dst), at, moved(heightOf(s, Absloc(dst)), id == e_sub ? -v : v));
        return;
    }
    if (id == e_lea && dst.isValid() && ops.size() == 2) {
        MachRegister base;
        std::int64_t disp;
        Height h = Height::top();
        // A partial base register or an address of another shape leaves h at TOP.
        if (baseAndDisp(ops[1].getValue(), base, disp) && fullRegister(fr, base).isValid())
            h = moved(heightOf(s, Absloc(fullRegister(fr, base))), disp);
        define(s, Absloc(dst), at, h);
        return;
    }
    if (id == e_mov && ops.size() == 2) {
        MachRegister src = reg(1);
        std::int64_t off;
        if (dst.isValid() && src.isValid()) {
            define(s, Absloc(dst), at, heightOf(s, Absloc(src)));
            return;
        }
        if (dst.isValid() && slotOf(s, fr, ops[1].getValue(), off)) {
            define(s, Absloc(dst), at, slotValue(Height(off)));
            return;
        }
        if (slotOf(s, fr, ops[0].getValue(), off)) {
            // A source that is no full register, such as an immediate, sets the slot to TOP and so
            // drops the height it held.
            define(s, slotAt(off), at, src.isValid() ? heightOf(s, Absloc(src)) : Height::top());
            return;
        }
    }
    // The fallback for whatever wasn't handled above: each full register the instruction writes
    // becomes TOP, so no outdated height survives in it.
    for (MachRegister r : writtenRegisters(fr, insn)) define(s, Absloc(r), at, Height::top());
}

// The realigned frame across insn; pre holds the heights before it, s.heights already those
// after it, which a value restored from a realigned slot replaces.
void stepAligned(State &s, const Heights &pre, const Frame &fr, Address at, const Instruction &insn) {
    // A 32-bit example: lea 4(%esp),%ecx at entry gives ecx height 4. and $-16,%esp puts esp at
    // offset 0, push %ebp takes it to -4, mov %esp,%ebp puts ebp at -4, and push %ecx saves height
    // 4 in slot -8. Later mov -4(%ebp),%ecx reads slot -8, so ecx has height 4 again, and step
    // turns lea -4(%ecx),%esp into height 0, the value at entry.
    Aligned &al = s.aligned;
    const Operands o(fr, insn);
    const std::vector<Operand> &ops = o.ops;
    const unsigned id = o.id;
    auto reg = [&](std::size_t i) { return o.reg(i); };
    auto inFrame = [&](MachRegister r, std::int64_t &off) {
        auto it = al.regs.find(r);
        if (it == al.regs.end()) return false;
        off = it->second;
        return true;
    };
    // The saved height becomes r's ordinary height and r stops counting as a pointer into the
    // frame. If the slot is unknown, the height that step gave r stands.
    auto restore = [&](MachRegister r, std::int64_t slot) {
        auto v = al.slots.find(slot);
        if (v != al.slots.end()) define(s.heights, Absloc(r), at, v->second);
        al.regs.erase(r);
    };
    MachRegister dst = reg(0);
    std::int64_t a = 0, v = 0;
    auto imm = [&]() { return o.imm(v); };
    switch (id) {
    case e_and: {
        Height h = heightOf(pre, Absloc(fr.sp));
        // The mask must be negative as a 32-bit number; 0xfffffff0 narrows to -16 and passes too.
        // The height comes from pre, because step has already made the stack pointer TOP.
        if (dst == fr.sp && imm() && static_cast<std::int32_t>(v) < 0 && !h.isTop() && !h.isBottom()) {
            // Offsets from an earlier realignment have another origin and are thrown away.
            al = Aligned();
            al.at = at;
            al.regs[fr.sp] = 0;
            return;
        }
        break;
    }
    case e_push:
        if (inFrame(fr.sp, a)) {
            MachRegister r = reg(0);
            Height pushed = r.isValid() ? heightOf(pre, Absloc(r)) : Height::top();
            // An absent slot means unknown, so erasing keeps a later pop from restoring a height
            // that was overwritten.
            if (pushed.isTop()) al.slots.erase(a - fr.word);
            else al.slots[a - fr.word] = pushed;
            al.regs[fr.sp] = a - fr.word;
        }
        return;
    case e_pop:
        if (inFrame(fr.sp, a)) {
            if (dst.isValid()) restore(dst, a);
            if (dst != fr.sp) al.regs[fr.sp] = a + fr.word;
        } else if (dst.isValid()) {
            al.regs.erase(dst);
        }
        return;
    case e_leave:
        if (inFrame(fr.fp, a)) {
            // As in step, the stack pointer ends one word above the frame pointer's slot: fp at -4
            // gives sp at 0.
            al.regs[fr.sp] = a + fr.word;
            restore(fr.fp, a);
        } else {
            al.regs.erase(fr.sp);
            al.regs.erase(fr.fp);
        }
        return;
    case e_call:
        // The slots stay, so a height saved in the frame can still be restored after the call.
        for (MachRegister r : callClobbered(fr)) al.regs.erase(r);
        return;
    case e_sub:
    case e_add:
        if (dst.isValid() && inFrame(dst, a) && imm()) {
            al.regs[dst] = a + (id == e_sub ? -v : v);
            return;
        }
        break;
    case e_lea:
        if (dst.isValid() && ops.size() == 2) {
            MachRegister base;
            std::int64_t disp;
            if (baseAndDisp(ops[1].getValue(), base, disp) && inFrame(fullRegister(fr, base), a))
                al.regs[dst] = a + disp;
            else
                al.regs.erase(dst);
            return;
        }
        break;
    case e_mov:
        if (ops.size() == 2) {
            MachRegister src = reg(1), base;
            std::int64_t disp;
            if (dst.isValid() && src.isValid()) {
                if (inFrame(src, a)) al.regs[dst] = a;
                else al.regs.erase(dst);
                return;
            }
            if (dst.isValid() && boost::dynamic_pointer_cast<Dereference>(ops[1].getValue()) &&
                baseAndDisp(ops[1].getValue(), base, disp) && inFrame(fullRegister(fr, base), a)) {
                restore(dst, a + disp);
                return;
            }
            if (boost::dynamic_pointer_cast<Dereference>(ops[0].getValue()) &&
                baseAndDisp(ops[0].getValue(), base, disp) && inFrame(fullRegister(fr, base), a)) {
                Height stored = src.isValid() ? heightOf(pre, Absloc(src)) : Height::top();
                if (stored.isTop()) al.slots.erase(a + disp);
                else al.slots[a + disp] = stored;
                return;
            }
        }
        break;
    default:
        break;
    }
    // Anything else that writes a register takes it out of the frame.
    for (MachRegister r : writtenRegisters(fr, insn)) al.regs.erase(r);
}

// 32-bit PowerPC: r1 is the stack pointer. A frame is pushed by stwu r1,-N(r1), which also
// stores the back chain, and popped by addi r1,r1,N or by reloading the back chain; words are
// stored and loaded with stw, stwu, lwz and lwzu through any register of known height, and
// addi and mr carry heights between registers. A call keeps r1 and the non-volatile registers
// and gives back r0 and r3-r12 unknown; any other write to a register makes it unknown.
bool isPowerGpr(MachRegister r) { return r.isValid() && r.val() >= ppc32::r0.val() && r.val() <= ppc32::r31.val(); }

void stepPowerpc(Heights &s, Address at, const Instruction &insn) {
    std::vector<Operand> ops;
    insn.getOperands(ops);
    const unsigned id = insn.getOperation().getID();
    auto reg = [&](std::size_t i) {
        auto r = i < ops.size() ? boost::dynamic_pointer_cast<RegisterAST>(ops[i].getValue()) : nullptr;
        return r && isPowerGpr(r->getID()) ? r->getID() : MachRegister();
    };
    // The memory operand's base register (r0 as a base means no register: none then).
    auto memory = [&](MachRegister &base, std::int64_t &disp) {
        return ops.size() > 1 && baseAndDisp(ops[1].getValue(), base, disp) && isPowerGpr(base);
    };
    auto heightOfReg = [&](MachRegister r) { return r.isValid() ? heightOf(s, Absloc(r)) : Height::top(); };
    MachRegister base;
    std::int64_t disp = 0;
    switch (id) {
    case power_op_stw:
    case power_op_stwu: {
        // Value and address are computed before anything is defined, as stwu may store the
        // register it updates. At height 0, stwu r1,-32(r1) saves 0 in slot -32 and sets r1 to
        // -32; lwz r1,0(r1) then reads slot -32 and puts r1 back at 0.
        const Height value = heightOfReg(reg(0));
        if (!memory(base, disp))
            return;
        const Height address = moved(heightOfReg(base), disp);
        if (!address.isTop() && !address.isBottom())
            define(s, slotAt(address.height()), at, value);
        if (id == power_op_stwu)
            define(s, Absloc(base), at, address);
        return;
    }
    case power_op_lwz:
    case power_op_lwzu: {
        const MachRegister dst = reg(0);
        Height loaded = Height::top(), address = Height::top();
        const bool based = memory(base, disp);
        if (based) {
            address = moved(heightOfReg(base), disp);
            if (!address.isTop() && !address.isBottom())
                loaded = heightOf(s, slotAt(address.height()));
        }
        if (dst.isValid())
            define(s, Absloc(dst), at, loaded);
        // Uses the address computed from the base's old height, before the load's destination was
        // defined.
        if (id == power_op_lwzu && based)
            define(s, Absloc(base), at, address);
        return;
    }
    case power_op_addi: {
        const MachRegister dst = reg(0), src = reg(1);
        // Without a general-purpose source register or an immediate third operand, the destination
        // becomes TOP.
        auto imm = ops.size() > 2 ? boost::dynamic_pointer_cast<Immediate>(ops[2].getValue()) : nullptr;
        if (dst.isValid())
            define(s, Absloc(dst), at,
                   src.isValid() && imm ? moved(heightOfReg(src), static_cast<std::int64_t>(imm->eval().convert()))
                                        : Height::top());
        return;
    }
    case power_op_or:
        // An or with three operands falls through to the general rule at the end.
        if (ops.size() == 2 && reg(0).isValid()) { // mr
            define(s, Absloc(reg(0)), at, heightOfReg(reg(1)));
            return;
        }
        break;
    default:
        break;
    }
    if (insn.getCategory() == Brennac::cat_call) {
        // To heightOf a missing entry is the same as TOP. The loop relies on the registers being
        // numbered in a row from r0.
        s.erase(Absloc(ppc32::r0));
        for (unsigned n = 3; n <= 12; ++n)
            s.erase(Absloc(MachRegister(ppc32::r0.val() + n)));
        return;
    }
    std::set<RegisterAST::Ptr> written;
    insn.getWriteSet(written);
    for (const auto &r : written)
        if (isPowerGpr(r->getID()))
            define(s, Absloc(r->getID()), at, Height::top());
}

// Two states meeting: a location keeps its height only where both agree.
bool meetHeights(Heights &into, const Heights &from) {
    // Keys found only in from aren't added, since absence already means unknown. A height of -8
    // meeting -16, or nothing, is erased. Where the heights agree, or into is already TOP, the
    // definition sets are merged; a set that grew counts as a change, so that successors get the
    // new definitions too.
    bool changed = false;
    for (auto it = into.begin(); it != into.end();) {
        auto f = from.find(it->first);
        Height a = joined(it->second);
        Height b = f == from.end() ? Height::top() : joined(f->second);
        if (a != b && !a.isTop()) {
            it = into.erase(it);
            changed = true;
        } else {
            if (f != from.end()) {
                size_t n = it->second.size();
                it->second.insert(f->second.begin(), f->second.end());
                changed |= n != it->second.size();
            }
            ++it;
        }
    }
    return changed;
}

// The same for the realigned frame: entries both sides share, of one realignment only.
template <typename Map> bool keepCommon(Map &into, const Map &from) {
    bool changed = false;
    for (auto it = into.begin(); it != into.end();) {
        auto f = from.find(it->first);
        if (f == from.end() || !(f->second == it->second)) {
            it = into.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    return changed;
}

bool meet(State &into, const State &from, bool first) {
    // The first arrival is copied: meeting it with the empty state a new block starts with would
    // keep nothing.
    if (first) {
        into = from;
        return true;
    }
    bool changed = meetHeights(into.heights, from.heights);
    // Offsets from two different realigning instructions can't be compared, so neither frame is
    // kept. That is a change only if into had one to lose.
    if (into.aligned.at != from.aligned.at) {
        changed |= into.aligned.at != 0;
        into.aligned = Aligned();
        return changed;
    }
    changed |= keepCommon(into.aligned.regs, from.aligned.regs);
    changed |= keepCommon(into.aligned.slots, from.aligned.slots);
    return changed;
}

} // namespace

StackAnalysis::Table StackAnalysis::track(const Varnel::Function *f) {
    Table t;
    // A null function, a missing entry block or one without instructions gives an empty table, so
    // no height is known anywhere.
    if (!f || !f->entry()) return t;
    std::map<Address, Brennac::Instruction> first;
    f->entry()->getInsns(first);
    if (first.empty()) return t;
    const Architecture arch = first.begin()->second.getArch();
    const bool powerpc = arch == Arch_ppc32;
    // Any architecture other than these two is handled as 32-bit x86.
    const Frame fr = arch == Arch_x86_64 ? Frame{x86_64::rsp, x86_64::rbp, 8}
                     : powerpc          ? Frame{ppc32::r1, ppc32::r31, 4}
                                        : Frame{x86::esp, x86::ebp, 4};

    std::map<const Varnel::Block *, State> in;
    std::set<const Varnel::Block *> seen;
    State start;
    // The origin of all heights. On x86 the return address therefore lies in slot 0 and pushed
    // values lie below it, at negative heights.
    start.heights[Absloc(fr.sp)].insert(DefHeight{Definition(), Height(0)});
    in[f->entry()] = start;
    seen.insert(f->entry());
    std::deque<const Varnel::Block *> work{f->entry()};
    std::set<const Varnel::Block *> mine(f->blocks().begin(), f->blocks().end());
    while (!work.empty()) {
        const Varnel::Block *b = work.front();
        work.pop_front();
        // A copy, because in[b] has to remain the state at the block's start for later meets.
        State s = in[b];
        std::map<Address, Brennac::Instruction> insns;
        b->getInsns(insns);
        bool returns = false;
        for (const auto &e : insns) {
            // Recorded before the instruction is applied. Walking a block again overwrites its
            // entries, so those of the last walk remain, with the most paths joined.
            t.at[e.first] = s.heights;
            if (powerpc) {
                stepPowerpc(s.heights, e.first, e.second);
            } else {
                // step overwrites the heights, but stepAligned needs the earlier ones, for
                // instance to record what a push saved.
                const Heights pre = s.heights;
                step(s.heights, fr, e.first, e.second);
                stepAligned(s, pre, fr, e.first, e.second);
            }
            unsigned id = e.second.getOperation().getID();
            returns |= !powerpc && (id == e_ret_near || id == e_ret_far);
        }
        // Nothing flows out of a block with an x86 return, whatever edges it has.
        if (returns) continue;
        for (const Varnel::Edge *e : b->targets()) {
            const Varnel::Block *n = e->trg();
            // Only the function's own blocks are walked. Callees aren't entered; the step
            // functions have already applied what a call does to the registers.
            if (!n || e->interproc() || e->type() == Varnel::CALL || e->type() == Varnel::RET || !mine.count(n)) continue;
            bool firstVisit = seen.insert(n).second;
            // A block is queued again only if the meet changed its starting state, so the loop
            // ends once the states settle.
            if (meet(in[n], s, firstVisit)) work.push_back(n);
        }
    }
    return t;
}

} // namespace Travex

