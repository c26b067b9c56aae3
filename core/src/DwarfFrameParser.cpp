/*
 * Works out what a register held in the caller of a given code address, from the call-frame
 * information of an ELF file. libdw finds the rules that apply at the address and hands them over
 * as short DWARF expressions. A small stack machine runs these against the callee's registers and
 * memory, which it gets through the supplied reader. A query starts with the canonical frame
 * address, because saved registers are usually located relative to it, and then follows the rule
 * of the register asked for.
 */
#include "DwarfFrameParser.h"

#include <dwarf.h>
#include <cstdlib>
#include <vector>

namespace Travex {
namespace DwarfTravex {

namespace {

// The registers of each architecture in DWARF register-number order.
const std::vector<MachRegister> &dwarfRegisters(Architecture arch) {
    // The index in a list is the DWARF number, so entries must not be reordered: on x86-64, rdx is
    // 1, rcx is 2, rbp is 6 and rsp is 7, while 16 is the return address column, shown here as
    // rip. The lists are static because evaluators keep a reference to them.
    static const std::vector<MachRegister> x86_64Regs = {
        x86_64::rax, x86_64::rdx, x86_64::rcx, x86_64::rbx, x86_64::rsi, x86_64::rdi,
        x86_64::rbp, x86_64::rsp, x86_64::r8,  x86_64::r9,  x86_64::r10, x86_64::r11,
        x86_64::r12, x86_64::r13, x86_64::r14, x86_64::r15, x86_64::rip};
    static const std::vector<MachRegister> x86Regs = {
        x86::eax, x86::ecx, x86::edx, x86::ebx, x86::esp, x86::ebp, x86::esi, x86::edi, x86::eip};
    static const std::vector<MachRegister> aarch64Regs = [] {
        std::vector<MachRegister> r;
        for (unsigned i = 0; i <= 30; ++i)
            r.push_back(MachRegister::inFamilyOf(aarch64::x0, i));
        r.push_back(aarch64::sp);
        return r;
    }();
    // An architecture without a list gets this empty one, and getRegValueAtFrame then reports that
    // there is no frame entry.
    static const std::vector<MachRegister> none;
    switch (arch) {
    case Arch_x86_64: return x86_64Regs;
    case Arch_x86: return x86Regs;
    case Arch_aarch64: return aarch64Regs;
    default: return none;
    }
}

unsigned wordSize(Architecture arch) {
    return arch == Arch_x86_64 || arch == Arch_aarch64 || arch == Arch_ppc64 ? 8 : 4;
}

// Works out one DWARF expression of a frame's rules: the canonical frame address, or the
// location or value of a saved register.
class ExprEvaluator {
public:
    ExprEvaluator(Architecture arch, ProcessReader *reader)
        : regs_(dwarfRegisters(arch)), width_(wordSize(arch)), reader_(reader) {}

    bool readReg(Dwarf_Word regno, MachRegisterVal &value) const {
        // The number comes from the file's data and may lie beyond the list, so it is checked
        // before it is used as an index.
        if (regno >= regs_.size() || !reader_)
            return false;
        if (!reader_->GetReg(regs_[regno], value))
            return false;
        value = trim(value);
        return true;
    }

    bool readWord(Dwarf_Word address, Dwarf_Word &value) const {
        if (!reader_)
            return false;
        // The word has the target's size. A 4-byte word is read into a variable of its own, so the
        // upper half of the result is zero.
        if (width_ == 8) {
            std::uint64_t v = 0;
            if (!reader_->ReadMem(address, &v, 8))
                return false;
            value = v;
        } else {
            std::uint32_t v = 0;
            if (!reader_->ReadMem(address, &v, 4))
                return false;
            value = v;
        }
        return true;
    }

    /** Runs @p ops; @p isValue tells whether the result is a value (DW_OP_stack_value) rather
     *  than an address. */
    bool run(const Dwarf_Op *ops, size_t nops, bool haveCfa, Dwarf_Word cfa, Dwarf_Word &result,
             bool &isValue, FrameErrors_t &err) const {
        // Each run starts with an empty stack. No branching operation is accepted, so a run takes
        // at most nops steps and cannot loop.
        std::vector<Dwarf_Word> stack;
        isValue = false;
        auto pop = [&](Dwarf_Word &v) {
            if (stack.empty())
                return false;
            v = stack.back();
            stack.pop_back();
            return true;
        };
        for (size_t i = 0; i < nops; ++i) {
            const Dwarf_Op &op = ops[i];
            Dwarf_Word a = 0, b = 0;
            MachRegisterVal r = 0;
            unsigned atom = op.atom;
            if (atom >= DW_OP_lit0 && atom <= DW_OP_lit31) {
                stack.push_back(atom - DW_OP_lit0);
            } else if (atom >= DW_OP_breg0 && atom <= DW_OP_breg31) {
                if (!readReg(atom - DW_OP_breg0, r))
                    return fail(err, FE_Frame_Read_Error);
                // The offset may be negative; it is held unsigned and added with wraparound, so a
                // register of 0x7010 and an operand of -8 give 0x7008.
                stack.push_back(trim(r + op.number));
            } else if (atom == DW_OP_bregx) {
                if (!readReg(op.number, r))
                    return fail(err, FE_Frame_Read_Error);
                stack.push_back(trim(r + op.number2));
            } else {
                switch (atom) {
                case DW_OP_const1u: case DW_OP_const2u: case DW_OP_const4u: case DW_OP_const8u:
                case DW_OP_const1s: case DW_OP_const2s: case DW_OP_const4s: case DW_OP_const8s:
                case DW_OP_constu: case DW_OP_consts: case DW_OP_addr:
                    stack.push_back(op.number);
                    break;
                case DW_OP_call_frame_cfa:
                    // The frame address is not known yet while its own expression runs, so an
                    // expression that refers to itself is rejected.
                    if (!haveCfa)
                        return fail(err, FE_Bad_Frame_Data);
                    stack.push_back(cfa);
                    break;
                case DW_OP_plus_uconst:
                    if (!pop(a))
                        return fail(err, FE_Frame_Eval_Error);
                    stack.push_back(trim(a + op.number));
                    break;
                case DW_OP_dup:
                    if (stack.empty())
                        return fail(err, FE_Frame_Eval_Error);
                    stack.push_back(stack.back());
                    break;
                case DW_OP_drop:
                    if (!pop(a))
                        return fail(err, FE_Frame_Eval_Error);
                    break;
                case DW_OP_over:
                    if (stack.size() < 2)
                        return fail(err, FE_Frame_Eval_Error);
                    stack.push_back(stack[stack.size() - 2]);
                    break;
                case DW_OP_swap:
                    if (stack.size() < 2)
                        return fail(err, FE_Frame_Eval_Error);
                    std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
                    break;
                case DW_OP_deref:
                    if (!pop(a))
                        return fail(err, FE_Frame_Eval_Error);
                    if (!readWord(a, b))
                        return fail(err, FE_Frame_Read_Error);
                    stack.push_back(b);
                    break;
                case DW_OP_neg: case DW_OP_not: case DW_OP_abs:
                    if (!pop(a))
                        return fail(err, FE_Frame_Eval_Error);
                    if (atom == DW_OP_neg)
                        a = -a;
                    else if (atom == DW_OP_not)
                        a = ~a;
                    else if (static_cast<std::int64_t>(a) < 0)
                        a = -a;
                    stack.push_back(trim(a));
                    break;
                case DW_OP_plus: case DW_OP_minus: case DW_OP_mul: case DW_OP_and: case DW_OP_or:
                case DW_OP_xor: case DW_OP_shl: case DW_OP_shr: case DW_OP_shra: case DW_OP_ge:
                case DW_OP_gt: case DW_OP_le: case DW_OP_lt: case DW_OP_eq: case DW_OP_ne:
                    // The top of the stack is the right operand and is popped first: with 10
                    // pushed and then 3, DW_OP_minus gives 7.
                    if (!pop(b) || !pop(a))
                        return fail(err, FE_Frame_Eval_Error);
                    stack.push_back(trim(binary(atom, a, b)));
                    break;
                case DW_OP_stack_value:
                    // Accepted only as the last operation. It tells the caller to take the result
                    // as the register's value and not to load from it.
                    if (i + 1 != nops || stack.empty())
                        return fail(err, FE_Frame_Eval_Error);
                    isValue = true;
                    break;
                case DW_OP_nop:
                    break;
                default:
                    // An operation that is not handled fails the whole run, since skipping it
                    // would leave wrong values on the stack.
                    return fail(err, FE_Frame_Eval_Error);
                }
            }
        }
        if (stack.empty())
            return fail(err, FE_Frame_Eval_Error);
        result = stack.back();
        return true;
    }

private:
    static bool fail(FrameErrors_t &err, FrameErrors_t why) {
        err = why;
        return false;
    }
    // Keeps results for 4-byte targets within 32 bits: 0xfffffff0 + 0x20 becomes 0x10, as it would
    // in the target's own registers.
    Dwarf_Word trim(Dwarf_Word v) const { return width_ == 8 ? v : v & 0xffffffffu; }
    Dwarf_Word binary(unsigned atom, Dwarf_Word a, Dwarf_Word b) const {
        std::int64_t sa = static_cast<std::int64_t>(a), sb = static_cast<std::int64_t>(b);
        switch (atom) {
        case DW_OP_plus: return a + b;
        case DW_OP_minus: return a - b;
        case DW_OP_mul: return a * b;
        case DW_OP_and: return a & b;
        case DW_OP_or: return a | b;
        case DW_OP_xor: return a ^ b;
        // C++ leaves a shift by 64 or more undefined, so such counts are answered apart: zero here
        // and for DW_OP_shr, copies of the sign bit for DW_OP_shra.
        case DW_OP_shl: return b >= 64 ? 0 : a << b;
        case DW_OP_shr: return b >= 64 ? 0 : a >> b;
        case DW_OP_shra: return static_cast<Dwarf_Word>(b >= 64 ? (sa < 0 ? -1 : 0) : sa >> b);
        case DW_OP_ge: return sa >= sb;
        case DW_OP_gt: return sa > sb;
        case DW_OP_le: return sa <= sb;
        case DW_OP_lt: return sa < sb;
        case DW_OP_eq: return a == b;
        default: return a != b;
        }
    }

    const std::vector<MachRegister> &regs_;
    unsigned width_;
    ProcessReader *reader_;
};

} // namespace

DwarfFrameParser::Ptr DwarfFrameParser::create(Dwarf *dbg, Elf *elf, Architecture arch) {
    // The CFI of the Dwarf handle is tried first and remains the handle's property. CFI taken from
    // the ELF file belongs to whoever asked for it and must be ended with dwarf_cfi_end, which own
    // records for the destructor. With neither, a parser is still returned, and its queries report
    // no frame entry.
    Dwarf_CFI *cfi = dbg ? dwarf_getcfi(dbg) : nullptr;
    bool own = false;
    if (!cfi && elf) {
        cfi = dwarf_getcfi_elf(elf);
        own = cfi != nullptr;
    }
    return Ptr(new DwarfFrameParser(cfi, own, arch));
}

DwarfFrameParser::~DwarfFrameParser() {
    if (ownCfi_)
        dwarf_cfi_end(cfi_);
}

// Takes pc as an address in the file, without the load address, while reader supplies the callee's
// registers and memory. err is written only when the result is false, so a caller that looks at it
// after success must have set it beforehand.
bool DwarfFrameParser::getRegValueAtFrame(Address pc, MachRegister reg,
                                          MachRegisterVal &reg_result, ProcessReader *reader,
                                          FrameErrors_t &err) {
    const std::vector<MachRegister> &regs = dwarfRegisters(arch_);
    if (!cfi_ || regs.empty()) {
        err = FE_No_Frame_Entry;
        return false;
    }
    Dwarf_Frame *frame = nullptr;
    if (dwarf_cfi_addrframe(cfi_, pc, &frame) != 0 || !frame) {
        err = FE_No_Frame_Entry;
        return false;
    }
    // The frame is libdw's allocation; it goes however the query ends.
    struct FrameOwner {
        Dwarf_Frame *f;
        ~FrameOwner() { std::free(f); }
    } owner{frame};

    ExprEvaluator eval(arch_, reader);
    Dwarf_Op *ops = nullptr;
    size_t nops = 0;
    if (dwarf_frame_cfa(frame, &ops, &nops) != 0 || nops == 0) {
        err = FE_Bad_Frame_Data;
        return false;
    }
    Dwarf_Word cfa = 0;
    bool isValue = false;
    if (!eval.run(ops, nops, false, 0, cfa, isValue, err))
        return false;
    // The canonical frame address is by convention the caller's stack pointer, so no register rule
    // has to be looked up.
    if (reg == MachRegister::getStackPointer(arch_)) {
        reg_result = cfa;
        return true;
    }

    int regno = -1;
    if (reg == MachRegister::getPC(arch_)) {
        // The caller's program counter is the return address, and the CFI itself names the column
        // that holds it; on x86-64 that is 16.
        regno = dwarf_frame_info(frame, nullptr, nullptr, nullptr);
    } else {
        for (std::size_t i = 0; i < regs.size(); ++i)
            if (regs[i] == reg)
                regno = static_cast<int>(i);
    }
    if (regno < 0) {
        err = FE_Bad_Frame_Data;
        return false;
    }
    // libdw may build its answer in this array and point ops at it, so the array has to live as
    // long as ops is used.
    Dwarf_Op opsMem[3];
    if (dwarf_frame_register(frame, regno, opsMem, &ops, &nops) != 0) {
        err = FE_Bad_Frame_Data;
        return false;
    }
    if (nops == 0 && ops == opsMem) { // undefined in the caller
        err = FE_Bad_Frame_Data;
        return false;
    }
    // Kept in a register: the same one (same value) or another.
    bool inRegister = nops == 0 || (nops == 1 && (ops[0].atom == DW_OP_regx ||
                                                  (ops[0].atom >= DW_OP_reg0 &&
                                                   ops[0].atom <= DW_OP_reg31)));
    if (inRegister) {
        // An empty list here means that the register was left unchanged, so its own number is
        // read. DW_OP_reg3 would name register 3 instead. Either way the value is the one the
        // callee holds now.
        Dwarf_Word source = nops == 0                    ? static_cast<Dwarf_Word>(regno)
                            : ops[0].atom == DW_OP_regx ? ops[0].number
                                                        : ops[0].atom - DW_OP_reg0;
        MachRegisterVal value = 0;
        if (!eval.readReg(source, value)) {
            err = FE_Frame_Read_Error;
            return false;
        }
        reg_result = value;
        return true;
    }
    Dwarf_Word where = 0;
    // For a register saved 8 bytes below a frame address of 0x7010, the operations push 0x7010 and
    // add -8. The result 0x7008 is a location, and the word read from it below is the register's
    // value.
    if (!eval.run(ops, nops, true, cfa, where, isValue, err))
        return false;
    if (isValue) {
        reg_result = where;
        return true;
    }
    Dwarf_Word saved = 0;
    if (!eval.readWord(where, saved)) {
        err = FE_Frame_Read_Error;
        return false;
    }
    reg_result = saved;
    return true;
}

} // namespace DwarfTravex
} // namespace Travex
