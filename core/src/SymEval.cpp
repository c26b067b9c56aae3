// The x86 and x86-64 semantics of the evaluator: one pass over an instruction's operands that
// gives the tree of every location the instruction writes; an expansion answers the one its
// assignment names.
#include "SymEval.h"

#include "ArchitectureTable.h"
#include "BinaryFunction.h"
#include "Immediate.h"
#include "Register.h"
#include "slicing.h"
#include "x86Dataflow.h"

#include "omber/semantics/DispatcherPowerpc.h"
#include "omber/semantics/PowerpcInstructionWords.h"
#include "omber/semantics/SymEvalSemantics.h"

#include <atomic>
#include <memory>
#include <set>
#include <vector>

namespace Travex {
namespace Sollux {

namespace {

std::atomic<unsigned long> expandCalls(0);

ArchitectureTable<SymEval::Script> &scripts() {
    // Never freed, as expansions may run from destructors of static objects.
    static auto *const table = new ArchitectureTable<SymEval::Script>;
    return *table;
}

using Brennac::Dereference;
using Brennac::Expression;
using Brennac::Immediate;
using Brennac::Instruction;
using Brennac::Operand;
using Brennac::RegisterAST;
using X86Dataflow::lowMask;
typedef OMBEROperation O;

AST::Ptr K(std::uint64_t v, unsigned bits) { return ConstantAST::create(v & lowMask(bits), bits); }
AST::Ptr node(O::Op op, const AST::Ptr &a) { return OmberAST::create(O(op), a); }
AST::Ptr node(O::Op op, const AST::Ptr &a, const AST::Ptr &b) { return OmberAST::create(O(op), a, b); }

/** A value and its width in bits (the trees carry no widths of their own). */
struct Val {
    AST::Ptr t;
    unsigned bits;
};

class X86Semantics {
public:
    X86Semantics(const Instruction &insn, std::uint64_t addr)
        : insn_(insn), arch_(insn.getArch()), addr_(addr), ops_(insn.operands()),
          word_(X86Dataflow::addressBits(arch_)), sp_(MachRegister::getStackPointer(arch_)),
          fp_(arch_ == Arch_x86_64 ? x86_64::rbp : x86::ebp) {}

    /** Computes every written location; false for an instruction outside the model. */
    bool run();

    /** The tree written to out (a register, flag, the instruction pointer, or memory). */
    AST::Ptr written(const AbsRegion &out) const {
        const Absloc &loc = out.absloc();
        if (loc.type() == Absloc::Stack || loc.type() == Absloc::Heap)
            return store_;
        if (loc.type() != Absloc::Register)
            return AST::Ptr();
        for (const auto &w : regs_)
            if (w.first == loc.reg())
                return w.second;
        return AST::Ptr();
    }

private:
    std::uint64_t next() const { return addr_ + insn_.size(); }
    bool has(std::size_t i) const { return i < ops_.size() && ops_[i].getValue(); }
    unsigned width(std::size_t i) const { return 8 * ops_[i].getValue()->size(); }

    /** Operand i's value; immediates and constant targets at `bits` (their own width for 0). */
    bool read(std::size_t i, Val &v, unsigned bits = 0) const {
        if (!has(i))
            return false;
        const Expression::Ptr &e = ops_[i].getValue();
        if (auto r = boost::dynamic_pointer_cast<RegisterAST>(e)) {
            v = {X86Dataflow::registerValue(r->getID(), arch_, addr_), 8 * r->getID().size()};
            return true;
        }
        if (auto imm = boost::dynamic_pointer_cast<Immediate>(e)) {
            const unsigned b = bits ? bits : width(i);
            v = {K(imm->eval().convert(), b), b};
            return true;
        }
        if (auto d = boost::dynamic_pointer_cast<Dereference>(e)) {
            AST::Ptr a = X86Dataflow::addressTree(d->address(), arch_, addr_);
            if (!a)
                return false;
            v = {OmberAST::create(O(O::opDeref, 8 * d->size()), a), 8 * d->size()};
            return true;
        }
        std::uint64_t target;
        if (X86Dataflow::constantValue(e, arch_, next(), target)) {
            v = {K(target, word_), word_};
            return true;
        }
        return false;
    }

    /** Writes v to operand i (a register or memory). */
    bool write(std::size_t i, const AST::Ptr &v) {
        if (!has(i))
            return false;
        const Expression::Ptr &e = ops_[i].getValue();
        if (boost::dynamic_pointer_cast<Dereference>(e)) {
            store_ = v;
            return true;
        }
        auto r = boost::dynamic_pointer_cast<RegisterAST>(e);
        if (!r)
            return false;
        setRegister(r->getID(), v);
        return true;
    }

    void setRegister(MachRegister r, const AST::Ptr &v) {
        const MachRegister full = X86Dataflow::fullRegister(r, arch_);
        const unsigned bits = 8 * r.size(), fullBits = 8 * full.size();
        AST::Ptr t = v;
        if (full != r && bits == 32 && fullBits == 64 && v->getID() == AST::V_ConstantAST) {
            // A constant written to a 32-bit register is the zero-extended 64-bit constant.
            t = K(static_cast<const ConstantAST &>(*v).val().value, 64);
        } else if (full != r && bits == 32 && fullBits == 64) {
            t = node(O::opConcat, v, K(0, 32));
        } else if (full != r) {
            const unsigned lo = X86Dataflow::lowBit(r), hi = lo + bits;
            const AST::Ptr whole = X86Dataflow::variable(full, addr_);
            auto part = [&](unsigned from, unsigned to) {
                return OmberAST::create(O(O::opExtract, to - from), whole, K(from, 64), K(to, 64));
            };
            if (hi < fullBits)
                t = node(O::opConcat, t, part(hi, fullBits));
            if (lo)
                t = node(O::opConcat, part(0, lo), t);
        }
        regs_.push_back(std::make_pair(full, t));
    }

    AST::Ptr flag(MachRegister f) const { return X86Dataflow::variable(f, addr_); }

    /** a − b at bits: a constant b is negated here, any other b is inverted and incremented. */
    AST::Ptr minus(const Val &a, const Val &b) const {
        if (b.t->getID() == AST::V_ConstantAST) {
            const std::uint64_t k = static_cast<const ConstantAST &>(*b.t).val().value;
            return node(O::opAdd, a.t, K(~k + 1, a.bits));
        }
        return node(O::opAdd, a.t, node(O::opAdd, node(O::opInvert, b.t), K(1, a.bits)));
    }

    /** Bit i of t. */
    static AST::Ptr bit(const AST::Ptr &t, unsigned i) {
        return OmberAST::create(O(O::opExtract, 1), t, K(i, 64), K(i + 1, 64));
    }
    /** The parity flag of r: set when the low byte holds an even number of ones. */
    static AST::Ptr parity(const AST::Ptr &r) {
        AST::Ptr p = bit(r, 0);
        for (unsigned i = 1; i < 8; ++i)
            p = node(O::opXor, p, bit(r, i));
        return node(O::opXor, p, K(1, 1));
    }
    /** A flag the architecture leaves undefined. */
    static AST::Ptr undefined() { return BottomAST::create(true); }
    void setFlag(MachRegister f, const AST::Ptr &t) { regs_.push_back(std::make_pair(f, t)); }

    /** The zero and sign flags of r; a logical operation also clears the carry and overflow
     *  flags, leaves the adjust flag undefined and sets the parity flag. */
    void resultFlags(const AST::Ptr &r, unsigned bits, bool logical) {
        setFlag(x86::zf, node(O::opEqZero, r));
        setFlag(x86::sf, bit(r, bits - 1));
        if (logical) {
            setFlag(x86::cf, K(0, 1));
            setFlag(x86::of, K(0, 1));
            setFlag(x86::af, undefined());
            setFlag(x86::pf, parity(r));
        }
    }

    /** The flags of r = a + b, or of r = a − b with subtract, from the operands' bits: the carry
     *  (a borrow for a difference) and overflow out of the top bit, the adjust flag out of bit 3.
     *  Without carry the carry flag is left alone (inc, dec). */
    void arithmeticFlags(const Val &a, const AST::Ptr &b, const AST::Ptr &r, bool subtract, bool carry) {
        resultFlags(r, a.bits, false);
        const unsigned top = a.bits - 1;
        const AST::Ptr x = a.t;
        AST::Ptr c, o;
        if (subtract) {
            c = node(O::opOr, node(O::opAnd, node(O::opInvert, x), b),
                     node(O::opAnd, node(O::opInvert, node(O::opXor, x, b)), r));
            o = node(O::opAnd, node(O::opXor, x, b), node(O::opXor, x, r));
        } else {
            c = node(O::opOr, node(O::opAnd, x, b), node(O::opAnd, node(O::opOr, x, b), node(O::opInvert, r)));
            o = node(O::opAnd, node(O::opXor, r, x), node(O::opXor, r, b));
        }
        if (carry)
            setFlag(x86::cf, bit(c, top));
        setFlag(x86::of, bit(o, top));
        setFlag(x86::af, bit(node(O::opXor, node(O::opXor, x, b), r), 4));
        setFlag(x86::pf, parity(r));
    }

    /** The flags of a shift of a by count (a constant k, or a register), with r the result. A
     *  count of 0 (after masking) leaves every flag as it was. Otherwise the carry flag is the
     *  last bit shifted out (undefined for a count above the width), the overflow flag is that
     *  of a count of 1 (undefined for a constant count above 1), the adjust flag undefined. */
    void shiftFlags(unsigned id, const Val &a, const AST::Ptr &count, const AST::Ptr &r) {
        const unsigned top = a.bits - 1;
        const MachRegister all[] = {x86::zf, x86::sf, x86::cf, x86::of, x86::af, x86::pf};
        auto last = [&](const AST::Ptr &before) {
            // a shifted by one place less than the count: its outermost bit goes to the carry.
            return id == e_shl_sal ? bit(node(O::opShl, a.t, before), top)
                                   : bit(node(id == e_shr ? O::opShr : O::opShrA, a.t, before), 0);
        };
        auto overflow = [&](const AST::Ptr &cf) {
            return id == e_shl_sal ? node(O::opXor, bit(r, top), cf) : id == e_shr ? bit(a.t, top) : K(0, 1);
        };
        if (count->getID() == AST::V_ConstantAST) {
            const std::uint64_t k = static_cast<const ConstantAST &>(*count).val().value;
            if (k == 0) {
                for (MachRegister f : all)
                    setFlag(f, flag(f));
                return;
            }
            resultFlags(r, a.bits, false);
            const AST::Ptr cf = k <= a.bits ? last(K(k - 1, 8)) : undefined();
            setFlag(x86::cf, cf);
            setFlag(x86::of, k == 1 ? overflow(cf) : undefined());
            setFlag(x86::af, undefined());
            setFlag(x86::pf, parity(r));
            return;
        }
        // A count in a register (masked already): the flags stay when it is 0.
        const AST::Ptr &masked = count;
        const AST::Ptr none = node(O::opEqZero, masked);
        auto unlessNone = [&](MachRegister f, const AST::Ptr &t) {
            setFlag(f, OmberAST::create(O(O::opIf), none, flag(f), t));
        };
        const AST::Ptr less = node(O::opAdd, masked, K(~std::uint64_t(0), 64));
        const AST::Ptr cf = last(less);
        unlessNone(x86::zf, node(O::opEqZero, r));
        unlessNone(x86::sf, bit(r, top));
        unlessNone(x86::cf, cf);
        unlessNone(x86::of, OmberAST::create(O(O::opIf), node(O::opEqZero, less), overflow(cf), undefined()));
        unlessNone(x86::af, undefined());
        unlessNone(x86::pf, parity(r));
    }

    /** The condition of a conditional jump or setcc; null for one outside the model. */
    AST::Ptr condition(unsigned id) const {
        const AST::Ptr cf = flag(x86::cf), zf = flag(x86::zf), sf = flag(x86::sf),
                       of = flag(x86::of), pf = flag(x86::pf);
        const AST::Ptr less = node(O::opXor, sf, of);
        const AST::Ptr below = node(O::opOr, cf, zf), lessEq = node(O::opOr, zf, less);
        auto no = [](const AST::Ptr &c) { return node(O::opInvert, c); };
        switch (id) {
        case e_jb: case e_jnae: case e_setb: return cf;
        case e_jnb: case e_jae: case e_setnb: return no(cf);
        case e_jbe: case e_setbe: return below;
        case e_jnbe: case e_setnbe: return no(below);
        case e_jl: case e_setl: return less;
        case e_jnl: case e_setnl: return no(less);
        case e_jle: case e_setle: return lessEq;
        case e_jnle: case e_setnle: return no(lessEq);
        case e_jz: case e_setz: return zf;
        case e_jnz: case e_setnz: return no(zf);
        case e_js: case e_sets: return sf;
        case e_jns: case e_setns: return no(sf);
        case e_jo: case e_seto: return of;
        case e_jno: case e_setno: return no(of);
        case e_jp: case e_setp: return pf;
        case e_jnp: case e_setnp: return no(pf);
        default: return AST::Ptr();
        }
    }

    AST::Ptr stackTop() const {
        return OmberAST::create(O(O::opDeref, word_), X86Dataflow::variable(sp_, addr_));
    }
    AST::Ptr moveStack(const AST::Ptr &from, std::int64_t by) const {
        return node(O::opAdd, from, K(static_cast<std::uint64_t>(by), word_));
    }

    const Instruction &insn_;
    Architecture arch_;
    std::uint64_t addr_;
    const std::vector<Operand> &ops_;
    unsigned word_;
    MachRegister sp_, fp_;
    std::vector<std::pair<MachRegister, AST::Ptr> > regs_;
    AST::Ptr store_;
};

bool X86Semantics::run() {
    const unsigned id = insn_.getOperation().getID();
    const MachRegister pc = MachRegister::getPC(arch_);
    Val a, b;
    switch (id) {
    case e_nop:
        return true;
    case e_mov:
    case e_movzx:
        // A zero extension makes no node: the value only gets wider.
        return read(1, b, has(0) ? width(0) : 0) && write(0, b.t);
    case e_movsx:
    case e_movsxd:
    case e_cbw:
    case e_cwde:
        return read(1, b) && write(0, node(O::opSignExtend, b.t, K(width(0), 64)));
    case e_lea: {
        auto d = has(1) ? boost::dynamic_pointer_cast<Dereference>(ops_[1].getValue()) : Dereference::Ptr();
        AST::Ptr t = d ? X86Dataflow::addressTree(d->address(), arch_, addr_) : AST::Ptr();
        return t && write(0, t);
    }
    case e_add:
    case e_sub:
    case e_cmp:
    case e_and:
    case e_or:
    case e_xor:
    case e_test: {
        if (!read(0, a) || !read(1, b, width(0)))
            return false;
        const bool arithmetic = id == e_add || id == e_sub || id == e_cmp;
        AST::Ptr r = id == e_add ? node(O::opAdd, a.t, b.t)
                     : arithmetic ? minus(a, b)
                     : node(id == e_or ? O::opOr : id == e_xor ? O::opXor : O::opAnd, a.t, b.t);
        if (arithmetic)
            arithmeticFlags(a, b.t, r, id != e_add, true);
        else
            resultFlags(r, a.bits, true);
        return id == e_cmp || id == e_test || write(0, r);
    }
    case e_shl_sal:
    case e_shr:
    case e_sar: {
        if (!read(0, a))
            return false;
        // The processor masks the count to 6 bits for 64-bit operands, else to 5.
        const std::uint64_t mask = a.bits == 64 ? 63 : 31;
        AST::Ptr count;
        if (has(1)) {
            if (auto imm = boost::dynamic_pointer_cast<Immediate>(ops_[1].getValue()))
                count = K(imm->eval().convert() & mask, 8);
            else if (read(1, b))
                count = node(O::opAnd, b.t, K(mask, 8));
        } else {
            count = K(1, 8);
        }
        if (!count)
            return false;
        AST::Ptr r = node(id == e_shl_sal ? O::opShl : id == e_shr ? O::opShr : O::opShrA, a.t, count);
        shiftFlags(id, a, count, r);
        return write(0, r);
    }
    case e_inc:
    case e_dec: {
        if (!read(0, a))
            return false;
        AST::Ptr r = node(O::opAdd, a.t, K(id == e_inc ? 1 : ~std::uint64_t(0), a.bits));
        arithmeticFlags(a, K(1, a.bits), r, id == e_dec, false);
        return write(0, r);
    }
    case e_neg: {
        if (!read(0, a))
            return false;
        AST::Ptr r = node(O::opAdd, node(O::opInvert, a.t), K(1, a.bits));
        arithmeticFlags(Val{K(0, a.bits), a.bits}, a.t, r, true, true);
        return write(0, r);
    }
    case e_not:
        return read(0, a) && write(0, node(O::opInvert, a.t));
    case e_push:
        if (!read(0, a, word_))
            return false;
        setRegister(sp_, moveStack(X86Dataflow::variable(sp_, addr_), -std::int64_t(word_ / 8)));
        store_ = a.t;
        return true;
    case e_pop:
        if (!has(0) || !write(0, stackTop()))
            return false;
        if (regs_.empty() || regs_.back().first != sp_)
            setRegister(sp_, moveStack(X86Dataflow::variable(sp_, addr_), word_ / 8));
        return true;
    case e_xchg:
        return read(0, a) && read(1, b) && write(0, b.t) && write(1, a.t);
    case e_bsf:
    case e_bsr:
        if (!read(1, b))
            return false;
        regs_.push_back(std::make_pair(x86::zf, node(O::opEqZero, b.t)));
        for (MachRegister f : {x86::cf, x86::of, x86::sf, x86::af, x86::pf})
            setFlag(f, undefined());
        return write(0, node(id == e_bsf ? O::opLSB : O::opMSB, b.t));
    case e_jmp:
        if (!read(0, a, word_))
            return false;
        regs_.push_back(std::make_pair(pc, a.t));
        return true;
    case e_call:
        if (!read(0, a, word_))
            return false;
        regs_.push_back(std::make_pair(pc, a.t));
        setRegister(sp_, moveStack(X86Dataflow::variable(sp_, addr_), -std::int64_t(word_ / 8)));
        store_ = K(next(), word_);
        return true;
    case e_ret_near: {
        std::int64_t extra = 0;
        for (const Operand &op : ops_)
            if (auto imm = boost::dynamic_pointer_cast<Immediate>(op.getValue()))
                extra = static_cast<std::int64_t>(imm->eval().convert() & 0xffff);
        regs_.push_back(std::make_pair(pc, stackTop()));
        setRegister(sp_, moveStack(X86Dataflow::variable(sp_, addr_), word_ / 8 + extra));
        return true;
    }
    case e_leave: {
        AST::Ptr frame = X86Dataflow::variable(fp_, addr_);
        setRegister(sp_, moveStack(frame, word_ / 8));
        setRegister(fp_, OmberAST::create(O(O::opDeref, word_), frame));
        return true;
    }
    default:
        break;
    }
    if (AST::Ptr c = condition(id)) {
        if (id >= e_setb && id <= e_setz)
            return write(0, OmberAST::create(O(O::opIf), c, K(1, 8), K(0, 8)));
        if (!read(0, a, word_))
            return false;
        regs_.push_back(std::make_pair(pc, OmberAST::create(O(O::opIf), c, a.t, K(next(), word_))));
        return true;
    }
    return false;
}

// Whether t is a condition known to hold: a non-zero constant, or an "and" of such.
bool holds(const AST::Ptr &t) {
    if (t->getID() == AST::V_ConstantAST)
        return static_cast<const ConstantAST &>(*t).val().value != 0;
    if (t->getID() != AST::V_OmberAST || static_cast<const OmberAST &>(*t).val().op != O::opAnd)
        return false;
    for (std::uint32_t i = 0; i < t->numChildren(); ++i)
        if (!holds(t->child(i)))
            return false;
    return true;
}

// 32-bit PowerPC: the instruction word runs through the architecture's dispatcher over the
// symbolic-evaluation state, which records the tree written to the assignment's location.
AST::Ptr expandPowerpc(const Assignment &a) {
    namespace IS = omber::BinaryAnalysis::InstructionSemantics2;
    namespace SE = IS::SymEvalSemantics;
    const Instruction &insn = *a.insn();
    if (insn.size() != 4)
        return AST::Ptr();
    std::uint32_t word = 0;
    for (unsigned i = 0; i < 4; ++i)
        word = (word << 8) | insn.rawByte(i);
    std::unique_ptr<QvAsmPowerpcInstruction> record = omber::BinaryAnalysis::powerpcInstruction(word, a.addr());
    if (!record)
        return AST::Ptr();
    // The state writes a store's address tree into the output region; a copy takes it, so the
    // caller's assignment keeps the region it is known by.
    Assignment::Ptr copy(new Assignment(a));
    SE::ResultMap results;
    results[copy] = AST::Ptr();
    try {
        IS::BaseSemantics::SValuePtr proto = SE::SValue::instance(64, 0);
        IS::BaseSemantics::RegisterStatePtr registers =
            SE::RegisterStateASTPPC32::instance(proto, RegisterDictionary::dictionary_powerpc());
        SE::StateASTPtr state = SE::StateAST::instance(results, a.addr(), insn.getArch(), insn, registers,
                                                       SE::MemoryStateAST::instance(proto, proto));
        IS::DispatcherPowerpc::instance(SE::RiscOperatorsAST::instance(state))->processInstruction(record.get());
    } catch (...) {
        // A kind without a processor, or an operand the processors do not take.
        return AST::Ptr();
    }
    auto found = results.find(copy);
    if (found == results.end() || !found->second)
        return AST::Ptr();
    // A branch whose options ignore the count and the condition goes to its target: the
    // dispatcher writes every conditional form as if(condition, target, next).
    AST::Ptr t = found->second;
    while (t->getID() == AST::V_OmberAST && static_cast<const OmberAST &>(*t).val().op == O::opIf &&
           t->numChildren() == 3 && holds(t->child(0)))
        t = t->child(1);
    // A register move (mr is or rA,rS,rS) is the value it moves, so that a slice traces a copy.
    if (t->getID() == AST::V_OmberAST && t->numChildren() == 2 &&
        (static_cast<const OmberAST &>(*t).val().op == O::opOr || static_cast<const OmberAST &>(*t).val().op == O::opAnd) &&
        *t->child(0) == *t->child(1))
        t = t->child(0);
    return t;
}

} // namespace

SymEval::Result SymEval::expand(Assignment::Ptr a, bool) {
    ++expandCalls;
    if (!a || !a->insn() || !a->insn()->isValid())
        return Result(AST::Ptr(), false);
    if (a->insn()->getArch() == Arch_ppc32) {
        AST::Ptr t = expandPowerpc(*a);
        return Result(t, static_cast<bool>(t));
    }
    if (!X86Dataflow::isX86(a->insn()->getArch())) {
        const Script *script = scripts().find(a->insn()->getArch());
        AST::Ptr t = script ? (*script)(*a) : AST::Ptr();
        return Result(t, static_cast<bool>(t));
    }
    X86Semantics sem(*a->insn(), a->addr());
    if (!sem.run())
        return Result(AST::Ptr(), false);
    AST::Ptr t = sem.written(a->out());
    return Result(t, static_cast<bool>(t));
}

namespace {

// t with every variable of region r replaced by the tree by; unchanged parts are shared.
AST::Ptr replaceVariables(const AST::Ptr &t, const AbsRegion &r, const AST::Ptr &by) {
    if (t->getID() == AST::V_VariableAST)
        return static_cast<const VariableAST &>(*t).val().region == r ? by : t;
    if (t->getID() != AST::V_OmberAST)
        return t;
    OmberAST::Children children;
    bool changed = false;
    for (std::uint32_t i = 0; i < t->numChildren(); ++i) {
        const AST::Ptr c = t->child(i);
        children.push_back(replaceVariables(c, r, by));
        changed = changed || children.back() != c;
    }
    return changed ? OmberAST::create(static_cast<const OmberAST &>(*t).val(), children) : t;
}

// t with every memory read (deref node) replaced by the tree by.
AST::Ptr replaceReads(const AST::Ptr &t, const AST::Ptr &by) {
    if (t->getID() != AST::V_OmberAST)
        return t;
    if (static_cast<const OmberAST &>(*t).val().op == O::opDeref)
        return by;
    OmberAST::Children children;
    bool changed = false;
    for (std::uint32_t i = 0; i < t->numChildren(); ++i) {
        const AST::Ptr c = t->child(i);
        children.push_back(replaceReads(c, by));
        changed = changed || children.back() != c;
    }
    return changed ? OmberAST::create(static_cast<const OmberAST &>(*t).val(), children) : t;
}

// The trees of a slice's nodes, each with the values its defining nodes give substituted.
class SliceExpansion {
public:
    explicit SliceExpansion(SymEval::ResultMap &out) : out_(out) {}

    /** The node's tree (null when it or its own expansion failed). A node met again on its
     *  own definition chain (a loop) keeps the variables that lead round it. */
    AST::Ptr tree(const Node::Ptr &n) {
        auto known = trees_.find(n.get());
        if (known != trees_.end())
            return known->second;
        const Assignment::Ptr &a = static_cast<const SliceNode &>(*n).assign();
        if (!a || !onPath_.insert(n.get()).second)
            return AST::Ptr();
        SymEval::Result r = SymEval::expand(a, false);
        AST::Ptr t = r.second ? r.first : AST::Ptr();
        if (t) {
            for (const Node::EdgePtr &e : n->ins()) {
                Node::Ptr def = e->source();
                if (!def)
                    continue;
                const Assignment::Ptr &d = static_cast<const SliceNode &>(*def).assign();
                // A register definition replaces the variables of its register; a store, which
                // the slice joins to the load of the same location, replaces the memory read
                // (the decoded forms read at most one location).
                if (!d)
                    continue;
                AST::Ptr value = tree(def);
                if (!value)
                    continue;
                t = d->out().absloc().type() == Absloc::Register ? replaceVariables(t, d->out(), value)
                                                                 : replaceReads(t, value);
            }
            out_[a] = t;
        } else {
            failed_ = true;
        }
        onPath_.erase(n.get());
        trees_[n.get()] = t;
        return t;
    }
    bool failed() const { return failed_; }

private:
    SymEval::ResultMap &out_;
    std::map<const Node *, AST::Ptr> trees_;
    std::set<const Node *> onPath_;
    bool failed_ = false;
};

} // namespace

bool SymEval::expand(boost::shared_ptr<Graph> slice, ResultMap &out) {
    if (!slice)
        return true;
    SliceExpansion expansion(out);
    for (const Node::Ptr &n : slice->allNodes())
        expansion.tree(n);
    return !expansion.failed();
}

SymEval::Script SymEval::setScript(Architecture a, Script s) { return scripts().set(a, std::move(s)); }

unsigned long SymEval::calls() { return expandCalls; }

} // namespace Sollux
} // namespace Travex
