// The PowerPC dispatcher: construction and the processor table, the processor base, the
// address width of memory operands and the record step of condition register field 0.
#include "omber/semantics/DispatcherPowerpc.h"

#include "omber/util/Assert.h"

#include <cassert>
#include <string>

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {

using BaseSemantics::Exception;
using BaseSemantics::RiscOperatorsPtr;
using BaseSemantics::SValuePtr;

////////////////////////////////////////////////////////////////////////////////////////////////
// Processor base
////////////////////////////////////////////////////////////////////////////////////////////////

namespace Powerpc {

// Control passes here once per instruction: check, advance the instruction pointer, then hand p
// raw pointers and a reference to the operand list. The two shared pointers stay in locals, so the
// dispatcher and operators outlive the call to p.
void P::process(const BaseSemantics::DispatcherPtr &dispatcher_, QvAsmInstruction *insn_) {
    DispatcherPowerpcPtr dispatcher = DispatcherPowerpc::promote(dispatcher_);
    RiscOperatorsPtr operators = dispatcher->get_operators();
    QvAsmPowerpcInstruction *insn = isQvAsmPowerpcInstruction(insn_);
    // The cast yields null for an instruction that is not PowerPC, so this check covers the wrong
    // kind as well as one the operators are not currently processing.
    TINDLE_REQUIRE(insn!=__null && insn==operators->currentInstruction());
    // This must come before p: a processor that writes iarReg itself then replaces the
    // fall-through address, while advancing afterwards would overwrite its target.
    dispatcher->advanceInstructionPointer(insn);
    const std::vector<QvAsmExpression *> &operands = insn->get_operandList()->get_operands();
    p(dispatcher.get(), operators.get(), insn, operands);
}

// Processors call this before indexing args, since operand access relies on the count. The
// instruction pointer has already been advanced by process when this throws.
void P::assert_args(I insn, A args, std::size_t nargs) {
    if (args.size() != nargs) {
        throw Exception("instruction must have " + std::to_string(nargs) + "argument" +
                            (nargs == 1 ? "" : "s"),
                        insn);
    }
}

} // namespace Powerpc

////////////////////////////////////////////////////////////////////////////////////////////////
// Construction
////////////////////////////////////////////////////////////////////////////////////////////////

DispatcherPowerpc::DispatcherPowerpc(const RiscOperatorsPtr &ops, std::size_t addrWidth,
                                     const RegisterDictionary *regs)
    : BaseSemantics::Dispatcher(ops, addrWidth, regs) {}

DispatcherPowerpcPtr DispatcherPowerpc::instance(const RiscOperatorsPtr &ops,
                                                 std::size_t addrWidth,
                                                 const RegisterDictionary *regs) {
    // The model is 32-bit: a width of 0 would leave addresses and the shifted immediates of
    // addis with no bits at all.
    if (0 == addrWidth)
        addrWidth = 32;
    if (!regs)
        regs = RegisterDictionary::dictionary_powerpc();
    DispatcherPowerpcPtr d(new DispatcherPowerpc(ops, addrWidth, regs));
    // The constructor only forwards to the base, so these calls complete the object. The register
    // cache needs the dictionary chosen above; without the second call no PowerPC kind would have
    // a processor.
    d->regcache_init();
    d->iproc_init();
    d->memory_init();
    return d;
}

// This object serves only as a source of defaults: instance builds a separate dispatcher with its
// own processor objects. A width or dictionary still unset after these checks gets its default
// there.
BaseSemantics::DispatcherPtr DispatcherPowerpc::create(const RiscOperatorsPtr &ops,
                                                       std::size_t addrWidth,
                                                       const RegisterDictionary *regs) const {
    if (0 == addrWidth)
        addrWidth = addrWidth_;
    if (!regs)
        regs = get_register_dictionary();
    return instance(ops, addrWidth, regs);
}

// The cast shares ownership with the caller's pointer and gives null for a null argument or a
// dispatcher of another class, which the assert checks for.
DispatcherPowerpcPtr DispatcherPowerpc::promote(const BaseSemantics::DispatcherPtr &d) {
    DispatcherPowerpcPtr retval = boost::dynamic_pointer_cast<DispatcherPowerpc>(d);
    assert(retval!=NULL);
    return retval;
}

void DispatcherPowerpc::regcache_init() {
    // Without a dictionary there is nothing to look up, and the cached descriptors keep whatever
    // they held before.
    if (!get_register_dictionary())
        return;
    iarReg = findRegister("iar", 32);
    lrReg = findRegister("lr", 32);
    xerReg = findRegister("xer", 32);
    crReg = findRegister("cr", 32);
    // Four bits wide to match the value that record builds, whereas crReg names the whole 32-bit
    // register.
    cr0Reg = findRegister("cr0", 4);
    ctrReg = findRegister("ctr", 32);
}

// Each table row expands according to its state and flag columns. A built row with flag record_on
// becomes iproc_set(kind, new Powerpc::cls(true)), and one with flag none uses the default
// constructor.
void DispatcherPowerpc::iproc_init() {
#define TRAVEX_POWERPC_MAKE_none(cls) new Powerpc::cls
#define TRAVEX_POWERPC_MAKE_record_off(cls) new Powerpc::cls(false)
#define TRAVEX_POWERPC_MAKE_record_on(cls) new Powerpc::cls(true)
#define TRAVEX_POWERPC_MAKE_link_off(cls) new Powerpc::cls(false)
#define TRAVEX_POWERPC_MAKE_link_on(cls) new Powerpc::cls(true)
#define TRAVEX_POWERPC_REGISTER_built(kind, cls, flag) iproc_set(kind, TRAVEX_POWERPC_MAKE_##flag(cls));
// A further kind for a class that another row declares: it gets its own processor object here,
// while the header expands such a row to nothing so that the class is not defined twice.
#define TRAVEX_POWERPC_REGISTER_built_again(kind, cls, flag) TRAVEX_POWERPC_REGISTER_built(kind, cls, flag)
// Pending rows register nothing, so their kinds get no processor from this table.
#define TRAVEX_POWERPC_REGISTER_pending(kind, cls, flag)
#define TRAVEX_POWERPC_REGISTER_pending_again(kind, cls, flag)
#define TRAVEX_POWERPC_PROCESSOR(kind, cls, flag, state) TRAVEX_POWERPC_REGISTER_##state(kind, cls, flag)
#include "omber/semantics/DispatcherPowerpcProcessors.def"
#undef TRAVEX_POWERPC_PROCESSOR
#undef TRAVEX_POWERPC_REGISTER_built
#undef TRAVEX_POWERPC_REGISTER_built_again
#undef TRAVEX_POWERPC_REGISTER_pending
#undef TRAVEX_POWERPC_REGISTER_pending_again
#undef TRAVEX_POWERPC_MAKE_none
#undef TRAVEX_POWERPC_MAKE_record_off
#undef TRAVEX_POWERPC_MAKE_record_on
#undef TRAVEX_POWERPC_MAKE_link_off
#undef TRAVEX_POWERPC_MAKE_link_on
}

// PowerPC memory is big-endian: the most significant byte at the lowest address. A state that
// already states an order (a little-endian 64-bit program's) keeps it.
void DispatcherPowerpc::memory_init() { defaultByteOrder(BaseSemantics::MemoryState::ORDER_MSB); }

// The result is the key under which iproc_init stores processors, so it must use the same kind
// values as the table's rows.
int DispatcherPowerpc::iproc_key(QvAsmInstruction *insn) const {
    return instructionKind(isQvAsmPowerpcInstruction(insn));
}

void DispatcherPowerpc::set_register_dictionary(const RegisterDictionary *regdict) {
    // The base goes first because regcache_init reads the dictionary back through
    // get_register_dictionary.
    BaseSemantics::Dispatcher::set_register_dictionary(regdict);
    regcache_init();
}

RegisterDescriptor DispatcherPowerpc::stackPointerRegister() const { return findRegister("r1"); }

////////////////////////////////////////////////////////////////////////////////////////////////
// Addresses and condition register field 0
////////////////////////////////////////////////////////////////////////////////////////////////

SValuePtr DispatcherPowerpc::effectiveAddress(QvAsmExpression *e, std::size_t nbits) {
    if (0 == nbits)
        nbits = addrWidth_;
    SValuePtr address = BaseSemantics::Dispatcher::effectiveAddress(e, nbits);
    // The width can still be 0 here only if addrWidth_ is 0 too; the base's address is then
    // returned unchanged.
    if (0 == nbits || address->get_width() == nbits)
        return address;
    return operators->unsignedExtend(address, nbits);
}

// Builds LT, GT and EQ as a 3-bit value and appends SO below it, so 4, 2 and 1 end up as 8, 4 and
// 2. For 0x80000000 the sign picks 4, giving 8, or 9 with SO set; for 5 it picks 2, giving 4; for
// 0 the outer choice picks 1, giving 2.
void DispatcherPowerpc::record(const SValuePtr &result) {
    TINDLE_NOT_NULL(operators);
    SValuePtr two = operators->number_(3, 2), four = operators->number_(3, 4);
    SValuePtr sign = operators->extract(result, 31, 32);
    SValuePtr signChoice = operators->ite(sign, four, two);
    SValuePtr one = operators->number_(3, 1);
    SValuePtr field = operators->ite(operators->equalToZero(result), one, signChoice);
    // SO is read at this point, so an instruction that changes XER has to write it before calling
    // record.
    SValuePtr so = operators->extract(operators->readRegister(xerReg), 31, 32);
    // The first argument of concat supplies the low bits, which puts SO in bit 0; swapping the
    // arguments would move it to the top of the field.
    operators->writeRegister(cr0Reg, operators->concat(so, field));
}

} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber
