// The dispatcher base: processor table, instruction processing, register lookup, the advance
// of the instruction pointer, and the evaluation of operand expressions.
#include "omber/semantics/BaseSemantics2.h"
#include "omber/semantics/RegisterStateGeneric.h"

#include "omber/util/Assert.h"

#include <algorithm>
#include <sstream>

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace BaseSemantics {

////////////////////////////////////////////////////////////////////////////////////////////////
// Construction and the processor table
////////////////////////////////////////////////////////////////////////////////////////////////

Dispatcher::Dispatcher(const RiscOperatorsPtr &operators, std::size_t addrWidth,
                       const RegisterDictionary *regs)
    : operators(operators), regdict(regs), addrWidth_(addrWidth), resetIp_(true) {
    // Both pointers are checked once here, after the initializers have run. The processor table
    // starts empty, so a concrete dispatcher has to fill it with iproc_set() before the first
    // instruction is processed.
    TINDLE_NOT_NULL(operators);
    TINDLE_NOT_NULL(regs);
}

Dispatcher::~Dispatcher() {
    // The table owns its processors. Each one must come from new and sit under a single key,
    // because an object stored under two keys would be deleted twice. Unused slots hold nullptr,
    // for which delete does nothing.
    for (InsnProcessor *iproc : iproc_table)
        delete iproc;
}

InsnProcessor *Dispatcher::iproc_lookup(QvAsmInstruction *insn) {
    // iproc_key() maps the instruction to its table index. A negative key is a broken precondition
    // here, whereas a valid key with no processor gives nullptr and leaves the reaction to the
    // caller.
    int key = iproc_key(insn);
    TINDLE_REQUIRE(key>=0);
    return iproc_get(key);
}

void Dispatcher::iproc_replace(QvAsmInstruction *insn, InsnProcessor *iproc) {
    iproc_set(iproc_key(insn), iproc);
}

// Stores a processor under its key and takes over its ownership, since the destructor deletes what
// the table holds.
void Dispatcher::iproc_set(int key, InsnProcessor *iproc) {
    TINDLE_REQUIRE(key>=0);
    // The table grows on demand to just past the key, and the slots in between become nullptr.
    // Setting key 7 in a table of 3 entries resizes it to 8 and leaves 3 to 6 empty, which
    // iproc_get() reports as having no processor.
    if (static_cast<std::size_t>(key) >= iproc_table.size())
        iproc_table.resize(static_cast<std::size_t>(key) + 1, nullptr);
    iproc_table[key] = iproc;
}

InsnProcessor *Dispatcher::iproc_get(int key) {
    // The sign is tested before the cast, because a negative key turned into size_t would become a
    // huge number. Keys outside the table are an ordinary miss, not an error.
    if (key < 0 || static_cast<std::size_t>(key) >= iproc_table.size())
        return nullptr;
    return iproc_table[key];
}

void Dispatcher::addressWidth(std::size_t nBits) {
    // Zero means that no width has been chosen yet. The width can go from 0 to a value once, and
    // repeating the same value is allowed. The evaluation methods use it as the default address
    // width and check memory addresses against it.
    TINDLE_REQUIRE2(nBits==addrWidth_ || addrWidth_==0,
                    "address width cannot be changed once it is set");
    addrWidth_ = nBits;
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Processing one instruction
////////////////////////////////////////////////////////////////////////////////////////////////

void Dispatcher::processInstruction(QvAsmInstruction *insn) {
    // The operators learn of the instruction before the lookup, so currentInstruction() can
    // already name it while the operands are evaluated.
    operators->startInstruction(insn);
    InsnProcessor *iproc = iproc_lookup(insn);
    try {
        if (!iproc)
            throw Exception("no dispatch ability for instruction", insn);
        // A dispatcher that no shared pointer owns throws boost::bad_weak_ptr here, which is
        // not a semantics exception and leaves unchanged.
        DispatcherPtr self = shared_from_this();
        iproc->process(self, insn);
    } catch (Exception &e) {
        // Whatever was raised, the caller sees a plain Exception naming the instruction;
        // exceptions thrown deep in operand evaluation know no instruction of their own.
        if (!e.insn)
            e.insn = insn;
        // Rethrowing by value builds a new plain Exception from the message and the instruction,
        // so a handler further out cannot catch a more derived type.
        throw Exception(e.what(), e.insn);
    }
    // Reached only when the processor returned normally. After an exception the operators get no
    // finishInstruction() call for this instruction.
    operators->finishInstruction(insn);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// What the operator set answers
////////////////////////////////////////////////////////////////////////////////////////////////

StatePtr Dispatcher::currentState() const {
    return operators ? operators->currentState() : StatePtr();
}

// Supplies a byte order only where none has been chosen: an order already set on the memory state
// is kept, and a missing state or memory is silently accepted.
void Dispatcher::defaultByteOrder(MemoryState::ByteOrder order) {
    StatePtr state = currentState();
    if (!state)
        return;
    MemoryStatePtr memory = state->memoryState();
    if (memory && memory->get_byteOrder() == MemoryState::ORDER_UNSPECIFIED)
        memory->set_byteOrder(order);
}

SValuePtr Dispatcher::protoval() const {
    return operators ? operators->protoval() : SValuePtr();
}

QvAsmInstruction *Dispatcher::currentInstruction() const {
    return operators ? operators->currentInstruction() : nullptr;
}

// This and the next two methods forward to the operators so that new values come from the same
// value domain. Unlike protoval(), they assert that operators exist, as there is no useful empty
// answer.
SValuePtr Dispatcher::undefined_(std::size_t nbits) const {
    TINDLE_NOT_NULL(operators);
    return operators->undefined_(nbits);
}

SValuePtr Dispatcher::unspecified_(std::size_t nbits) const {
    TINDLE_NOT_NULL(operators);
    return operators->unspecified_(nbits);
}

SValuePtr Dispatcher::number_(std::size_t nbits, std::uint64_t number) const {
    TINDLE_NOT_NULL(operators);
    return operators->number_(nbits, number);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Registers
////////////////////////////////////////////////////////////////////////////////////////////////

const RegisterDescriptor &Dispatcher::findRegister(const std::string &regname, std::size_t nbits,
                                                   bool allowMissing) const {
    // Looks the name up in the current dictionary and, if nbits is not zero, insists on that exact
    // width. The result is a reference, so no descriptor is copied.
    const RegisterDictionary *dictionary = get_register_dictionary();
    if (!dictionary)
        throw Exception("no register dictionary", currentInstruction());

    const RegisterDescriptor *reg = dictionary->lookup(regname);
    if (!reg) {
        if (allowMissing) {
            // One default-constructed descriptor is shared by all failed lookups. Being static, it
            // outlives the call, which makes returning a reference to it valid. Callers that pass
            // allowMissing have to check for this empty descriptor themselves.
            static const RegisterDescriptor missing;
            return missing;
        }
        std::ostringstream mesg;
        mesg << "Invalid register \"" << regname << "\" in dictionary \""
             << dictionary->get_name() << "\"";
        throw Exception(mesg.str(), currentInstruction());
    }

    // allowMissing excuses only an unknown name. A register that exists with another width still
    // throws, for example when 32 bits are asked for and the register has 64. Passing 0 accepts
    // any width.
    if (nbits > 0 && reg->get_nbits() != nbits) {
        std::ostringstream mesg;
        mesg << "Invalid " << nbits << "-bit register: \"" << regname << "\" is "
             << reg->get_nbits() << (reg->get_nbits() == 1 ? " bit" : " bits");
        throw Exception(mesg.str(), currentInstruction());
    }
    return *reg;
}

// Computes the address of the following instruction and writes it to the instruction pointer. With
// the flag set, an instruction of 4 bytes at 0x1000 gives 0x1004.
void Dispatcher::advanceInstructionPointer(QvAsmInstruction *insn) {
    TINDLE_NOT_NULL(insn);
    RegisterDescriptor ipReg = instructionPointerRegister();
    std::size_t nBits = ipReg.get_nbits();
    SValuePtr ipValue;
    // With resetIp_ cleared the pointer continues from the value a generic register state
    // holds for it. Every dispatcher keeps the flag set, so the next address comes from the
    // instruction itself.
    if (!resetIp_) {
        if (StatePtr state = operators->currentState()) {
            RegisterStateGenericPtr regs =
                boost::dynamic_pointer_cast<RegisterStateGeneric>(state->registerState());
            // The register is read only if the state already stores some part of it. With another
            // kind of register state the cast gives null, and in both cases ipValue stays empty so
            // that the instruction's own address is used below.
            if (regs && regs->is_partly_stored(ipReg))
                ipValue = operators->readRegister(ipReg);
        }
    }
    if (!ipValue)
        ipValue = number_(nBits, insn->get_address());
    // Both addends have the width of the pointer register, so the sum can be written back to it
    // without any adjustment.
    ipValue = operators->add(ipValue, number_(nBits, insn->get_size()));
    operators->writeRegister(ipReg, ipValue);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Operand evaluation
////////////////////////////////////////////////////////////////////////////////////////////////

RegisterDescriptor Dispatcher::segmentRegister(QvAsmMemoryReferenceExpression *mre) {
    // A null expression, or a segment that is not a register reference, gives a
    // default-constructed descriptor. read() and write() pass that on to the memory operation as
    // it is.
    if (mre) {
        if (QvAsmRegisterReferenceExpression *rre =
                isQvAsmRegisterReferenceExpression(mre->get_segment()))
            return rre->get_descriptor();
    }
    return RegisterDescriptor();
}

// Turns an indirect register operand into a concrete descriptor by reading its offset register
// from the current state. The answer holds only for that moment: once the offset register changes,
// the same expression may name another register.
RegisterDescriptor Dispatcher::resolveIndirectRegister(QvAsmIndirectRegisterExpression *ire) {
    std::uint64_t modulus = ire->get_modulus();
    // Checked before anything else because the modulus is a divisor below, and a remainder by zero
    // is undefined.
    TINDLE_REQUIRE2(modulus > 0, "an indirect register needs a register file of some size");

    RegisterDescriptor offsetReg = ire->get_offset();
    SValuePtr offset = operators->readRegister(offsetReg);
    // A descriptor needs actual numbers, so a symbolic offset cannot select a register. The
    // exception is raised without an instruction, and processInstruction() fills that in.
    if (!offset->is_number()) {
        std::string offsetName;
        if (const RegisterDictionary *dictionary = get_register_dictionary())
            offsetName = dictionary->lookup(offsetReg);
        std::string mesg = "indirect register offset ";
        if (!offsetName.empty())
            mesg += "(" + offsetName + ") ";
        throw Exception(mesg + "must have a concrete value", nullptr);
    }

    // The register file is circular. With an offset of 6, an index of 3 and a modulus of 8, the
    // result is 9 % 8 = 1, so the selection wraps round to the second register.
    std::uint64_t idx = (offset->get_number() + ire->get_index()) % modulus;
    std::uint32_t n = static_cast<std::uint32_t>(idx);
    const RegisterDescriptor &base = ire->get_descriptor();
    const RegisterDescriptor &stride = ire->get_stride();
    // Each descriptor field moves n strides away from the base. A stride with minor 1 and zeros
    // elsewhere steps through neighbouring minor numbers and keeps major, offset and width fixed.
    return RegisterDescriptor(base.get_major() + stride.get_major() * n,
                              base.get_minor() + stride.get_minor() * n,
                              base.get_offset() + stride.get_offset() * n,
                              base.get_nbits() + stride.get_nbits() * n);
}

// Evaluates an address expression recursively without reading the memory it refers to. Each level
// returns a value exactly nbits wide, so the operands of a sum or product already agree in width.
// The segment is not added in; callers fetch it through segmentRegister().
SValuePtr Dispatcher::effectiveAddress(QvAsmExpression *e, std::size_t nbits) {
    if (0 == nbits)
        nbits = addrWidth_;

    SValuePtr retval;
    if (QvAsmMemoryReferenceExpression *mre = isQvAsmMemoryReferenceExpression(e)) {
        // Only the address inside the reference is evaluated. Calling read() on the reference
        // instead would load the memory contents.
        retval = effectiveAddress(mre->get_address(), nbits);
    } else if (QvAsmRegisterReferenceExpression *rre = isQvAsmRegisterReferenceExpression(e)) {
        retval = operators->readRegister(rre->get_descriptor());
    } else if (QvAsmBinaryAdd *sum = isQvAsmBinaryAdd(e)) {
        SValuePtr lhs = effectiveAddress(sum->get_lhs(), nbits);
        SValuePtr rhs = effectiveAddress(sum->get_rhs(), nbits);
        retval = operators->add(lhs, rhs);
    } else if (QvAsmBinaryMultiply *product = isQvAsmBinaryMultiply(e)) {
        SValuePtr lhs = effectiveAddress(product->get_lhs(), nbits);
        SValuePtr rhs = effectiveAddress(product->get_rhs(), nbits);
        retval = operators->unsignedMultiply(lhs, rhs);
    } else if (QvAsmIntegerValueExpression *ival = isQvAsmIntegerValueExpression(e)) {
        // The constant is created at its own significant width and then widened by
        // toAddressWidth() with its sign. An 8-bit 0xfc in a 32-bit address thus becomes
        // 0xfffffffc, a displacement of -4.
        retval = operators->number_(ival->get_significantBits(), ival->get_absoluteValue());
    } else if (QvAsmExtendExpression *ext = isQvAsmExtendExpression(e)) {
        // An extended index register: its value as an operand, then brought to the width.
        retval = read(ext, 0, nbits);
    }
    // An expression kind that none of the branches handles leaves retval empty and ends here.
    TINDLE_NOT_NULL(retval);
    return toAddressWidth(retval, nbits);
}

// Narrow values are sign-extended so that negative displacements keep their meaning, and wide ones
// lose their upper bits: 0x100000010 cut to 32 bits is 0x10. A value that already fits is returned
// unchanged.
SValuePtr Dispatcher::toAddressWidth(const SValuePtr &value, std::size_t nbits) {
    if (value->get_width() < nbits)
        return operators->signExtend(value, nbits);
    if (value->get_width() > nbits)
        return operators->extract(value, 0, nbits);
    return value;
}

// Evaluates an operand to a value of value_nbits bits, taking the width from the expression's type
// when 0 is passed. An addr_nbits of 0 selects the dispatcher's address width.
SValuePtr Dispatcher::read(QvAsmExpression *e, std::size_t value_nbits, std::size_t addr_nbits) {
    TINDLE_NOT_NULL(e);
    if (0 == value_nbits) {
        const QvAsmType *expr_type = e->get_type();
        TINDLE_NOT_NULL(expr_type);
        value_nbits = expr_type->get_nBits();
        TINDLE_REQUIRE(value_nbits != 0);
    }

    SValuePtr retval;
    if (QvAsmDirectRegisterExpression *dre = isQvAsmDirectRegisterExpression(e)) {
        retval = operators->readRegister(dre->get_descriptor());
    } else if (QvAsmIndirectRegisterExpression *ire = isQvAsmIndirectRegisterExpression(e)) {
        retval = operators->readRegister(resolveIndirectRegister(ire));
    } else if (QvAsmMemoryReferenceExpression *mre = isQvAsmMemoryReferenceExpression(e)) {
        SValuePtr addr = effectiveAddress(mre, addr_nbits);
        // Once the dispatcher has an address width, the address must match it, so a caller that
        // passes another nonzero addr_nbits fails here for memory operands.
        TINDLE_REQUIRE(0==addrWidth_ || addr->get_width()==addrWidth_);
        // This value, as wide as the operand, is handed to the memory read as its default.
        SValuePtr dflt = undefined_(value_nbits);
        retval = operators->readMemory(segmentRegister(mre), addr, dflt, operators->boolean_(true));
    } else if (QvAsmValueExpression *ve = isQvAsmValueExpression(e)) {
        // The cast keeps the two's complement bits of a negative constant: -4 becomes
        // 0xfffffffffffffffc before number_() builds the value at the requested width.
        retval = operators->number_(
            value_nbits, static_cast<std::uint64_t>(QvInterface::getAsmSignedConstant(ve)));
    } else if (QvAsmBinaryAdd *sum = isQvAsmBinaryAdd(e)) {
        // Both addends are brought to the wider one's width by sign extension; the right one
        // is read first.
        QvAsmExpression *lhsExpr = sum->get_lhs(), *rhsExpr = sum->get_rhs();
        std::size_t nbits = std::max(lhsExpr->get_nBits(), rhsExpr->get_nBits());
        SValuePtr rhs = read(rhsExpr, rhsExpr->get_nBits(), addr_nbits);
        // The sign extension lets a short negative constant work in a sum. With a 32-bit register
        // and an 8-bit 0xf0, the constant becomes 0xfffffff0, so 0x10 is subtracted.
        rhs = operators->signExtend(rhs, nbits);
        SValuePtr lhs = read(lhsExpr, lhsExpr->get_nBits(), addr_nbits);
        lhs = operators->signExtend(lhs, nbits);
        retval = operators->add(lhs, rhs);
    } else if (QvAsmExtendExpression *ext = isQvAsmExtendExpression(e)) {
        retval = readExtension(ext, addr_nbits);
    } else if (QvAsmBinaryExpression *binary = isQvAsmBinaryExpression(e)) {
        // The other operations read their operands at their own widths with the dispatcher's
        // address width, the right operand first.
        typedef SValuePtr (RiscOperators::*Operation)(const SValuePtr &, const SValuePtr &);
        // The operation is chosen before either operand is read, so an unsupported kind is
        // reported before any register or memory is touched.
        Operation operation = nullptr;
        if (isQvAsmBinaryMultiply(binary)) {
            operation = &RiscOperators::unsignedMultiply;
        } else if (isQvAsmBinaryLsl(binary)) {
            operation = &RiscOperators::shiftLeft;
        } else if (isQvAsmBinaryAsr(binary)) {
            operation = &RiscOperators::shiftRightArithmetic;
        } else if (isQvAsmBinaryLsr(binary)) {
            operation = &RiscOperators::shiftRight;
        } else if (isQvAsmBinaryRor(binary)) {
            operation = &RiscOperators::rotateRight;
        } else {
            TINDLE_NOT_IMPLEMENTED(e->class_name());
        }
        QvAsmExpression *lhsExpr = binary->get_lhs(), *rhsExpr = binary->get_rhs();
        SValuePtr rhs = read(rhsExpr, rhsExpr->get_nBits(), 0);
        SValuePtr lhs = read(lhsExpr, lhsExpr->get_nBits(), 0);
        retval = ((*operators).*operation)(lhs, rhs);
    } else {
        TINDLE_NOT_IMPLEMENTED(e->class_name());
    }
    TINDLE_NOT_NULL(retval);

    // The result of an operation can differ in width from what was asked for, and callers rely on
    // exactly value_nbits. The adjustment is unsigned, so sign extension has to happen earlier, as
    // in readExtension().
    if (retval->get_width() != value_nbits)
        retval = operators->unsignedExtend(retval, value_nbits);
    return retval;
}

// Takes the low fromBits of the operand and widens them to toBits. For a value of 0x12f0 with 8
// bits extended to 32, the low part is 0xf0, giving 0xfffffff0 when signed and 0x000000f0 when
// not.
SValuePtr Dispatcher::readExtension(QvAsmExtendExpression *ext, std::size_t addr_nbits) {
    QvAsmExpression *operand = ext->get_operand();
    SValuePtr value = read(operand, operand->get_nBits(), addr_nbits);
    const std::size_t from = ext->get_fromBits(), to = ext->get_toBits();
    SValuePtr low = operators->extract(value, 0, from);
    if (ext->get_isSigned())
        return operators->signExtend(low, to);
    // Zero extension is done by placing zero bits above the low part. The difference is unsigned,
    // so toBits must not be smaller than fromBits.
    return operators->concat(low, operators->number_(to - from, 0));
}

// The counterpart of read() for the operand kinds that can be stored to: registers and memory. The
// value is passed on at its own width without adjustment, so the caller has to supply one that
// suits the operand.
void Dispatcher::write(QvAsmExpression *e, const SValuePtr &value, std::size_t addr_nbits) {
    TINDLE_NOT_NULL(e);
    TINDLE_NOT_NULL(value);
    if (QvAsmDirectRegisterExpression *dre = isQvAsmDirectRegisterExpression(e)) {
        operators->writeRegister(dre->get_descriptor(), value);
    } else if (QvAsmIndirectRegisterExpression *ire = isQvAsmIndirectRegisterExpression(e)) {
        // The offset register is read at this point, so a processor that also changes that
        // register must order the two steps according to which register it means to write.
        operators->writeRegister(resolveIndirectRegister(ire), value);
    } else if (QvAsmMemoryReferenceExpression *mre = isQvAsmMemoryReferenceExpression(e)) {
        SValuePtr addr = effectiveAddress(mre, addr_nbits);
        // The same width rule as for reading. Evaluating the address reads registers, so it sees
        // their values as they stand when write() is called.
        TINDLE_REQUIRE(0==addrWidth_ || addr->get_width()==addrWidth_);
        operators->writeMemory(segmentRegister(mre), addr, value, operators->boolean_(true));
    } else {
        TINDLE_NOT_IMPLEMENTED(e->class_name());
    }
}

} // namespace BaseSemantics
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber
