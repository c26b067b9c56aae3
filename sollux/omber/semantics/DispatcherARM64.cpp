// The AArch64 dispatcher: construction and the processor table, register and memory access,
// address evaluation, and the pseudo-code operations and word fields the processors use.
#include "omber/semantics/DispatcherARM64.h"

#include "omber/semantics/SymEvalSemantics.h"
#include "omber/util/Assert.h"

#include <cassert>

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {

using BaseSemantics::Exception;
using BaseSemantics::RiscOperatorsPtr;
using BaseSemantics::SValuePtr;

namespace {

using ARM64::field;

// PSTATE and its flag bits.
bool isStatusRegister(const RegisterDescriptor &reg) {
    // Tested by class and minor number alone, so the whole register and its one-bit flags all
    // pass.
    return reg.get_major() == armv8_regclass_pstate && reg.get_minor() == 0;
}

} // namespace

////////////////////////////////////////////////////////////////////////////////////////////////
// Processors
////////////////////////////////////////////////////////////////////////////////////////////////

namespace ARM64 {

// Runs one instruction: the checks and the pc advance come first, then the class's own p gets the
// operands and the raw word. Because the advance precedes p, a pc written by a branch in p is the
// one that stands.
void InsnProcessor::process(const BaseSemantics::DispatcherPtr &dispatcher_,
                            QvAsmInstruction *insn_) {
    DispatcherARM64Ptr dispatcher = DispatcherARM64::promote(dispatcher_);
    RiscOperatorsPtr operators = dispatcher->get_operators();
    QvAsmArmv8Instruction *insn = isQvAsmArmv8Instruction(insn_);
    // The caller must already have made this the operators' current instruction.
    TINDLE_REQUIRE(insn != NULL && insn == operators->currentInstruction());
    dispatcher->advanceInstructionPointer(insn);
    const OperandList &operands = insn->get_operandList()->get_operands();

    // The first byte in memory is the least significant; missing bytes are 0.
    std::uint32_t raw = 0;
    // Bytes 1f 20 03 d5 give 0xd503201f, the word whose bit numbers field helpers such as
    // getRegSize use.
    const std::vector<std::uint8_t> &bytes = insn->get_raw_bytes();
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
        raw |= std::uint32_t(bytes[i]) << (8 * i);

    p(dispatcher.get(), operators.get(), insn, operands, raw);
}

// Demands exactly nargs operands, where require_args accepts more. process checks no count, so a
// processor has to call one of them before it indexes args.
void InsnProcessor::assert_args(QvAsmArmv8Instruction *insn, const OperandList &args,
                                std::size_t nargs) {
    if (args.size() != nargs)
        throw Exception("instruction has incorrect number of args", insn);
}

void InsnProcessor::require_args(QvAsmInstruction *insn, const OperandList &args,
                                 std::size_t nargs) {
    if (args.size() < nargs)
        throw Exception("instruction has incorrect number of args", insn);
}

} // namespace ARM64

////////////////////////////////////////////////////////////////////////////////////////////////
// Construction
////////////////////////////////////////////////////////////////////////////////////////////////

DispatcherARM64::DispatcherARM64(const RiscOperatorsPtr &ops, std::size_t addrWidth,
                                 const RegisterDictionary *regs)
    : BaseSemantics::Dispatcher(ops, addrWidth, regs) {}

// Builds a ready dispatcher: width 0 becomes 64 and a null dictionary the ARMv8 one, before
// construction, since regcache_init looks its registers up in the stored dictionary. The
// constructor by itself runs none of the three init steps.
DispatcherARM64Ptr DispatcherARM64::instance(const RiscOperatorsPtr &ops, std::size_t addrWidth,
                                             const RegisterDictionary *regs) {
    if (0 == addrWidth)
        addrWidth = 64;
    if (!regs)
        regs = RegisterDictionary::dictionary_armv8();
    DispatcherARM64Ptr d(new DispatcherARM64(ops, addrWidth, regs));
    d->regcache_init();
    d->iproc_init();
    d->memory_init();
    return d;
}

BaseSemantics::DispatcherPtr DispatcherARM64::create(const RiscOperatorsPtr &ops,
                                                     std::size_t addrWidth,
                                                     const RegisterDictionary *regs) const {
    return instance(ops, addrWidth, regs);
}

// The dynamic cast gives null for a dispatcher of another class, which the assert stops in debug
// builds.
DispatcherARM64Ptr DispatcherARM64::promote(const BaseSemantics::DispatcherPtr &d) {
    DispatcherARM64Ptr retval = boost::dynamic_pointer_cast<DispatcherARM64>(d);
    assert(retval != NULL);
    return retval;
}

// Looks up once the descriptors that ConditionHolds and BranchTo use. It has to run again when the
// dictionary changes; without a dictionary the cached descriptors stay as they are.
void DispatcherARM64::regcache_init() {
    if (!get_register_dictionary())
        return;
    pcReg = findRegister("pc", 64);
    nReg = findRegister("n", 1);
    zReg = findRegister("z", 1);
    cReg = findRegister("c", 1);
    vReg = findRegister("v", 1);
    spReg = findRegister("sp", 64);
}

// Each row of the .def file gives a kind, a processor class and a state, and the state is pasted
// onto TRAVEX_ARM64_REGISTER_ to choose a macro. Rows marked built or built_again enter a new
// processor object in the table; pending rows expand to nothing, so their class need not exist.
void DispatcherARM64::iproc_init() {
#define TRAVEX_ARM64_REGISTER_built(kind, cls) iproc_set(kind, new ARM64::cls);
#define TRAVEX_ARM64_REGISTER_built_again(kind, cls) iproc_set(kind, new ARM64::cls);
#define TRAVEX_ARM64_REGISTER_pending(kind, cls)
#define TRAVEX_ARM64_REGISTER_pending_again(kind, cls)
#define TRAVEX_ARM64_PROCESSOR(kind, cls, state) TRAVEX_ARM64_REGISTER_##state(kind, cls)
#include "omber/semantics/DispatcherARM64Processors.def"
#undef TRAVEX_ARM64_PROCESSOR
#undef TRAVEX_ARM64_REGISTER_built
#undef TRAVEX_ARM64_REGISTER_built_again
#undef TRAVEX_ARM64_REGISTER_pending
#undef TRAVEX_ARM64_REGISTER_pending_again
}

void DispatcherARM64::memory_init() { defaultByteOrder(BaseSemantics::MemoryState::ORDER_LSB); }

// Has to yield the same kind values that iproc_init registers the processors under.
int DispatcherARM64::iproc_key(QvAsmInstruction *insn) const {
    return instructionKind(isQvAsmArmv8Instruction(insn));
}

// The base stores the new dictionary first; regcache_init then reads it, so the cached pc, sp and
// flag descriptors follow the change.
void DispatcherARM64::set_register_dictionary(const RegisterDictionary *regdict) {
    BaseSemantics::Dispatcher::set_register_dictionary(regdict);
    regcache_init();
}

// Takes the largest registers for everything but PSTATE, and PSTATE in its smallest pieces, so
// that n, z, c and v appear as separate registers, the way regcache_init looks them up.
std::vector<RegisterDescriptor> DispatcherARM64::get_usual_registers() const {
    std::vector<RegisterDescriptor> registers;
    for (const RegisterDescriptor &reg : regdict->get_largest_registers()) {
        if (!isStatusRegister(reg))
            registers.push_back(reg);
    }
    // The smallest registers also hold what is left of PSTATE beside the flags, a piece that
    // the dictionary names no register for; only the named ones are registers of the state.
    for (const RegisterDescriptor &reg : regdict->get_smallest_registers()) {
        if (isStatusRegister(reg) && !regdict->lookup(reg).empty())
            registers.push_back(reg);
    }
    return registers;
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Registers, operands and memory
////////////////////////////////////////////////////////////////////////////////////////////////

SValuePtr DispatcherARM64::readRegister(const RegisterDescriptor &reg) {
    // General register 31 is the zero register: it reads as 0 at the width asked for and the state
    // is not consulted. sp has a class of its own and is not caught here.
    if (reg.get_major() == armv8_regclass_gpr && reg.get_minor() == 31)
        return operators->number_(reg.get_nbits(), 0);
    // The operators' values report 64 bits; the pseudo-code reads the register's width.
    return operators->unsignedExtend(operators->readRegister(reg), reg.get_nbits());
}

void DispatcherARM64::writeRegister(const RegisterDescriptor &reg, const SValuePtr &value) {
    switch (reg.get_major()) {
    case armv8_regclass_gpr:
    case armv8_regclass_pc:
    case armv8_regclass_sp:
        // The counterpart of readRegister: a write to the zero register is dropped before it
        // reaches the state.
        if (reg.get_minor() == 31)
            return;
        // Writing a W register clears bits 32 to 63 of its X register. A full 64-bit write fails
        // the width test and needs no clearing.
        if (reg.get_nbits() == 32 && reg.get_offset() == 0) {
            RegisterDescriptor upper(reg.get_major(), reg.get_minor(), 32, 32);
            operators->writeRegister(upper, operators->number_(32, 0));
        }
        break;
    case armv8_regclass_simd_fpr:
        // The machine zeroes a vector register above the scalar or 64-bit view written. Each
        // zeroed piece is a view of its own (the upper half, the 64-bit view), so that a state
        // that names its registers has a name for every write.
        if (reg.get_offset() == 0 && reg.get_nbits() < 128) {
            const std::size_t nbits = reg.get_nbits();
            const RegisterDescriptor upper(reg.get_major(), reg.get_minor(), 64, 64);
            operators->writeRegister(upper, operators->number_(64, 0));
            // An 8-bit write has zeroed bits 64 to 127 above and now writes the 64-bit view as the
            // value below 56 zero bits. A 64-bit write needs only the first step.
            if (nbits < 64) {
                const RegisterDescriptor low(reg.get_major(), reg.get_minor(), 0, 64);
                SValuePtr bits = operators->extract(value, 0, nbits);
                SValuePtr widened = operators->concat(bits, operators->number_(64 - nbits, 0));
                operators->writeRegister(low, widened);
            }
        }
        break;
    default:
        break;
    }
    // The named view itself is written last, after the pieces above it were zeroed.
    operators->writeRegister(reg, value);
}

SValuePtr DispatcherARM64::read(QvAsmExpression *e, std::size_t value_nbits,
                                std::size_t addr_nbits) {
    // The base reads registers from the state, where the zero register is a register like any
    // other: a store of xzr would store whatever the state holds for it.
    QvAsmDirectRegisterExpression *dre = isQvAsmDirectRegisterExpression(e);
    // Width 0 stands for the register's own width; a request for a different width goes to the
    // base.
    if (dre && (0 == value_nbits || value_nbits == dre->get_descriptor().get_nbits()))
        return readRegister(dre->get_descriptor());
    return BaseSemantics::Dispatcher::read(e, value_nbits, addr_nbits);
}

// Sends plain register operands through writeRegister, so that the dropped zero register and the
// cleared upper bits also hold for operands a processor writes.
void DispatcherARM64::write(QvAsmExpression *e, const SValuePtr &value, std::size_t addr_nbits) {
    if (QvAsmDirectRegisterExpression *dre = isQvAsmDirectRegisterExpression(e)) {
        writeRegister(dre->get_descriptor(), value);
    } else {
        BaseSemantics::Dispatcher::write(e, value, addr_nbits);
    }
}

// Evaluates an address expression, or the address inside a memory operand, at nbits, where 0 means
// addrWidth_. Shifts are worked out here, the listed forms go to the base and the rest throws.
SValuePtr DispatcherARM64::effectiveAddress(QvAsmExpression *e, std::size_t nbits) {
    if (0 == nbits)
        nbits = addrWidth_;
    if (QvAsmMemoryReferenceExpression *mre = isQvAsmMemoryReferenceExpression(e))
        e = mre->get_address();

    if (QvAsmBinaryLsl *shift = isQvAsmBinaryLsl(e)) {
        // A scaled index, such as the x2, lsl #3 of [x1, x2, lsl #3]: both sides as operands.
        QvAsmExpression *lhs = shift->get_lhs(), *rhs = shift->get_rhs();
        SValuePtr value = read(lhs, lhs->get_nBits(), 0);
        SValuePtr amount = read(rhs, rhs->get_nBits(), 0);
        // With x2 holding 5, x2, lsl #3 gives 40. The result is brought to nbits so that it can be
        // added to the other part of a sum.
        return toAddressWidth(operators->shiftLeft(value, amount), nbits);
    }
    // Registers, sums, products, extended index registers and constants are the base's; its
    // recursion comes back here for the parts of a sum or product.
    if (isQvAsmRegisterReferenceExpression(e) || isQvAsmBinaryAdd(e) ||
        isQvAsmBinaryMultiply(e) || isQvAsmExtendExpression(e) ||
        isQvAsmIntegerValueExpression(e))
        return BaseSemantics::Dispatcher::effectiveAddress(e, nbits);
    // The form comes from the IR, which may hold an operand no AArch64 address has.
    throw Exception("null pointer: retval (" + (e ? e->class_name() : std::string("no")) +
                        " is no address form)",
                    currentInstruction());
}

// Goes to the symbolic state directly, so the current state must be a SymEvalSemantics::StateAST.
// The width to read travels as its own argument.
SValuePtr DispatcherARM64::readMemory(const SValuePtr &addr, std::size_t nbits) {
    SymEvalSemantics::StateASTPtr state = SymEvalSemantics::StateAST::promote(currentState());
    return state->readMemory(addr, operators->unspecified_(1), nullptr, nullptr, nbits);
}

// Passes nbits beside the value, because the width a value reports can be larger than the number
// of bits to store.
void DispatcherARM64::writeMemory(const SValuePtr &addr, std::size_t nbits, const SValuePtr &value) {
    SymEvalSemantics::StateASTPtr state = SymEvalSemantics::StateAST::promote(currentState());
    state->writeMemory(addr, value, nullptr, nullptr, nbits);
}

// Finds the register that a pre- or post-indexed access updates: x1 for [x1, #16], where the
// address is a sum with the base on the left, and x1 for a plain [x1]. Other address shapes throw.
QvAsmExpression *DispatcherARM64::getWriteBackTarget(QvAsmExpression *expr) {
    QvAsmMemoryReferenceExpression *memoryExpression = isQvAsmMemoryReferenceExpression(expr);
    if (!memoryExpression)
        throw Exception("null pointer: memoryExpression", currentInstruction());
    QvAsmExpression *address = memoryExpression->get_address();
    if (!address)
        throw Exception("null pointer: address", currentInstruction());
    if (QvAsmBinaryAdd *sum = isQvAsmBinaryAdd(address))
        return sum->get_lhs();
    if (isQvAsmRegisterReferenceExpression(address))
        return address;
    throw Exception("null pointer: retval (" + address->class_name() +
                        " is no write-back address)",
                    currentInstruction());
}

// Brings addr to addrWidth_, where 0 means no fixed width and leaves it alone. A narrower address
// is sign-extended, so a 32-bit 0xfffffff0 becomes 0xfffffffffffffff0 at 64 bits; a wider one is
// cut to its low bits.
SValuePtr DispatcherARM64::fixMemoryAddress(const SValuePtr &addr) const {
    if (0 == addrWidth_ || addr->get_width() == addrWidth_)
        return addr;
    if (addr->get_width() < addrWidth_)
        return operators->signExtend(addr, addrWidth_);
    return operators->unsignedExtend(addr, addrWidth_);
}

// The extract needs a target of at least 64 bits and yields the width that pcReg was looked up
// with.
void DispatcherARM64::BranchTo(const SValuePtr &target) {
    TINDLE_REQUIRE(target);
    writeRegister(pcReg, operators->extract(target, 0, 64));
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Pseudo-code operations
////////////////////////////////////////////////////////////////////////////////////////////////

SValuePtr DispatcherARM64::isZero(const SValuePtr &value) { return operators->equalToZero(value); }

// Inverts and then restates the operand's width, so that no set bits appear above it: an 8-bit
// 0x0f becomes 0xf0.
SValuePtr DispatcherARM64::NOT(const SValuePtr &value) {
    return operators->unsignedExtend(operators->invert(value), value->get_width());
}

// maybe is a plain bool known while the instruction is processed, so the choice adds no selection
// to the expression.
SValuePtr DispatcherARM64::invertMaybe(const SValuePtr &value, bool maybe) {
    return maybe ? NOT(value) : value;
}

SValuePtr DispatcherARM64::UInt(const SValuePtr &expr) {
    TINDLE_NOT_NULL(expr);
    return expr;
}

// Both branches give back the same bits. isUnsigned leaves no mark on the value, so a caller that
// widens the result has to pick SignExtend or ZeroExtend itself.
SValuePtr DispatcherARM64::Int(const SValuePtr &expr, bool isUnsigned) {
    TINDLE_NOT_NULL(expr);
    return isUnsigned ? UInt(expr) : expr;
}

SValuePtr DispatcherARM64::RoundTowardsZero(const SValuePtr &expr) { return expr; }

SValuePtr DispatcherARM64::Zeros(unsigned int nbits) {
    TINDLE_REQUIRE(nbits > 0);
    return operators->number_(nbits, 0);
}

SValuePtr DispatcherARM64::SignExtend(const SValuePtr &value, std::size_t newsize) {
    TINDLE_REQUIRE(newsize > 0);
    return operators->signExtend(value, newsize);
}

SValuePtr DispatcherARM64::ZeroExtend(const SValuePtr &value, std::size_t newsize) {
    TINDLE_REQUIRE(newsize > 0);
    return operators->unsignedExtend(value, newsize);
}

SValuePtr DispatcherARM64::ROR(const SValuePtr &value, const SValuePtr &amt) {
    TINDLE_NOT_NULL(amt);
    return operators->rotateRight(value, amt);
}

// The codes are those getShiftType returns: 0 lsl, 1 lsr, 2 asr, 3 ror. The last two depend on
// where the top bit is, so src must have the operand's real width.
SValuePtr DispatcherARM64::ShiftReg(const SValuePtr &src, int shiftType, const SValuePtr &amount) {
    TINDLE_NOT_NULL(amount);
    switch (shiftType) {
    case 0:
        return operators->shiftLeft(src, amount);
    case 1:
        return operators->shiftRight(src, amount);
    case 2:
        return operators->shiftRightArithmetic(src, amount);
    case 3:
        return operators->rotateRight(src, amount);
    default:
        throw Exception("Found invalid shift type for shift instruction!", currentInstruction());
    }
}

// Turns a condition code into a 1-bit truth value built from the current flags. The code must be a
// constant in the expression tree, since it selects the formula right here; a symbolic one throws.
SValuePtr DispatcherARM64::ConditionHolds(const SValuePtr &cond) {
    SymEvalSemantics::SValuePtr retval = SymEvalSemantics::SValue::promote(cond);
    Travex::AST::Ptr tree = retval->get_expression();
    const Travex::Sollux::ConstantAST *constAST =
        tree && tree->getID() == Travex::AST::V_ConstantAST
            ? static_cast<const Travex::Sollux::ConstantAST *>(tree.get())
            : nullptr;
    if (!constAST)
        throw Exception("null pointer: constAST (the condition is not a constant)",
                        currentInstruction());
    const std::uint64_t code = constAST->val().value;

    SValuePtr n = readRegister(nReg), z = readRegister(zReg), c = readRegister(cReg),
              v = readRegister(vReg);
    SValuePtr one = bit(true), zero = bit(false);
    SValuePtr result = operators->unspecified_(1);
    // Bits 1 to 3 pick the test and bit 0 negates it. NE is code 1: the shift gives 0, so z == 1
    // is tested, and the exclusive or below flips it, making NE true when z is 0.
    switch ((code >> 1) & 7) {
    case 0: // EQ, NE
        result = operators->isEqual(z, one);
        break;
    case 1: // CS, CC
        result = operators->isEqual(c, one);
        break;
    case 2: // MI, PL
        result = operators->isEqual(n, one);
        break;
    case 3: // VS, VC
        result = operators->isEqual(v, one);
        break;
    case 4: // HI, LS
        // Unsigned higher: c set and z clear, written as nested selections. Flipped for LS, it
        // means c clear or z set.
        result = operators->ite(operators->isEqual(c, one),
                                operators->ite(operators->isEqual(z, zero),
                                               operators->boolean_(true), operators->boolean_(false)),
                                operators->boolean_(false));
        break;
    case 5: // GE, LT
        // After a signed comparison, n equal to v means that the first operand was not the smaller
        // one, even when the subtraction overflowed.
        result = operators->isEqual(n, v);
        break;
    case 6: // GT, LE
        // GT is the GE test with z clear as well, which rules out equality; LE is its complement.
        result = operators->ite(operators->isEqual(n, v),
                                operators->ite(operators->isEqual(z, zero),
                                               operators->boolean_(true), operators->boolean_(false)),
                                operators->boolean_(false));
        break;
    case 7: // AL, NV
        // Code 15 is as true as code 14, which is why the flip below leaves it out.
        result = operators->boolean_(true);
        break;
    }
    // The negated codes flip the one bit of the truth value. An invert would leave the width
    // to the reader of the tree (the selections of hi and gt state none), and read wider than
    // one bit it is never 0 or 1; an exclusive or with a 1-bit one is 0 or 1 at any width.
    if ((code & 1) && (code & 15) != 15)
        result = operators->xor_(result, one);
    return operators->unsignedExtend(result, 1);
}

// Adds a, b and a carry-in, returns the sum at the operand width and fills n, z, c and v. Passing
// an inverted b with a carry of 1 makes it a subtraction. carryIn must be a single bit, and
// invertCarries flips it before the addition.
SValuePtr DispatcherARM64::doAddOperation(SValuePtr a, SValuePtr b, bool invertCarries,
                                          const SValuePtr &carryIn, SValuePtr &n, SValuePtr &z,
                                          SValuePtr &c, SValuePtr &v) {
    // A W operand beside an X operand is sign-extended and then has the X width.
    if (b->get_width() < a->get_width()) {
        b = operators->unsignedExtend(operators->signExtend(b, a->get_width()), a->get_width());
    } else if (a->get_width() < b->get_width()) {
        a = operators->unsignedExtend(operators->signExtend(a, b->get_width()), b->get_width());
    }
    TINDLE_REQUIRE(1 == carryIn->get_width());
    const std::size_t nbits = a->get_width();
    SValuePtr carries;
    SValuePtr sum = operators->addWithCarries(a, b, invertMaybe(carryIn, invertCarries), carries);
    // Restates the width, which setFlagsForResult reads to find the sign bit.
    sum = operators->unsignedExtend(sum, nbits);
    setFlagsForResult(sum, carries, nbits, n, z, c, v);
    return sum;
}

// carries holds the carry out of each bit position. c is the carry out of the top bit, and v is
// set when that differs from the carry into it: 32-bit 0x7fffffff + 1 carries out of bit 30 but
// not out of bit 31, so v is 1, c is 0 and n is 1. nbits must be at least 2.
void DispatcherARM64::setFlagsForResult(const SValuePtr &result, const SValuePtr &carries,
                                        std::size_t nbits, SValuePtr &n, SValuePtr &z, SValuePtr &c,
                                        SValuePtr &v) {
    const std::size_t w = result->get_width();
    n = operators->unsignedExtend(operators->extract(result, w - 1, w), 1);
    z = operators->unsignedExtend(operators->equalToZero(result), 1);
    SValuePtr carryOut = operators->extract(carries, nbits - 1, nbits);
    c = operators->unsignedExtend(carryOut, 1);
    v = operators->unsignedExtend(
        operators->xor_(carryOut, operators->extract(carries, nbits - 2, nbits - 1)), 1);
}

// Computes one of the two masks of a bitfield move: the wmask, a run of S + 1 ones rotated right
// by R, or the tmask, a run of ones as long as d + 1. With datasize 32, N 0, immr 8 and imms 15,
// the wmask is 0xff0000ff and the tmask 0xff.
SValuePtr DispatcherARM64::getBitfieldMask(int immr, int imms, int N, bool iswmask, int datasize) {
    // len: the highest set bit of N:NOT(imms).
    const unsigned combined = ((unsigned(N) & 1) << 6) | (~unsigned(imms) & 0x3f);
    int len = -1;
    // For that example combined is 0x30, whose highest set bit is bit 5, so len is 5 and levels
    // becomes 31.
    for (int i = 6; i >= 0; --i) {
        if ((combined >> i) & 1) {
            len = i;
            break;
        }
    }
    // -1 means that no bit was set, and 0 would mean an element of a single bit; both encodings
    // are reserved.
    if (len <= 0)
        throw Exception("Reserved value found in bitfield extract instruction!", currentInstruction());
    const unsigned levels = (1u << len) - 1;
    const unsigned S = unsigned(imms) & levels, R = unsigned(immr) & levels;
    // Shifting a 64-bit value by 64 is undefined, and S = 63 asks for 64 ones, so that count is
    // handled apart.
    auto ones = [](unsigned count) {
        return count >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1;
    };
    if (iswmask) {
        SValuePtr welem = operators->number_(datasize, ones(S + 1));
        // The extension restates the element's width after the rotation, because Replicate places
        // its copies by that width.
        SValuePtr rotated = operators->unsignedExtend(ROR(welem, operators->number_(32, R)),
                                                      welem->get_width());
        return Replicate(rotated);
    }
    // The subtraction may wrap, and the mask turns it into a modulo: S = 3 and R = 28 with levels
    // 31 give 7, so telem gets 8 ones.
    const unsigned d = (S - R) & levels;
    SValuePtr telem = operators->number_(datasize, ones(d + 1));
    return Replicate(telem);
}

// ORs in copies shifted by multiples of the value's width w, which must divide 64. Later passes
// shift an already repeated result, but the copies still land on multiples of w, so overlapping
// ones agree. With w = 64 the single pass changes nothing.
SValuePtr DispatcherARM64::Replicate(const SValuePtr &expr) {
    TINDLE_NOT_NULL(expr);
    TINDLE_REQUIRE(64 % expr->get_width() == 0);
    SValuePtr result = expr;
    const std::size_t w = expr->get_width();
    for (std::size_t i = 0; i < 64 / w; ++i)
        result = operators->or_(result, operators->shiftLeft(result, operators->number_(8, i * w)));
    return result;
}

// The value may be symbolic, so the count is a chain of selections and not a loop that stops
// early. Bits go from low to high and a set bit replaces the earlier answer, which leaves the
// highest one to decide: 8-bit 0x10 gives 8 - 1 - 4 = 3. With no bit set the initial N stays.
SValuePtr DispatcherARM64::CountLeadingZeroBits(const SValuePtr &expr) {
    const std::size_t N = expr->get_width();
    SValuePtr result = operators->number_(N, N);
    for (std::size_t i = 0; i < N; ++i) {
        SValuePtr isSet = operators->isEqual(operators->extract(expr, i, i + 1), bit(true));
        result = operators->ite(isSet, operators->number_(N, N - 1 - i), result);
    }
    return result;
}

// Counts the bits after the sign bit that equal it. In 8-bit 0xf0 only bits 3 and 4 differ, so
// differ is 0x08 in 7 bits and the answer is 3; 0x00 and 0xff give 7.
SValuePtr DispatcherARM64::CountLeadingSignBits(const SValuePtr &expr) {
    const std::size_t N = expr->get_width();
    // Bit i of the exclusive or is set where bits i and i + 1 differ: N - 1 bits to count.
    SValuePtr differ = operators->xor_(operators->extract(expr, 1, N), operators->extract(expr, 0, N - 1));
    return CountLeadingZeroBits(operators->unsignedExtend(differ, N - 1));
}

// The exclusive or of the eight bits is 1 for an odd number of ones; the invert makes bit 0 of the
// result 1 for an even number, as for 0x03.
SValuePtr DispatcherARM64::parity(const SValuePtr &v) {
    TINDLE_REQUIRE(v->get_width() == 8);
    SValuePtr b[8];
    for (std::size_t i = 0; i < 8; ++i)
        b[i] = operators->extract(v, i, i + 1);
    SValuePtr low = operators->xor_(operators->xor_(b[0], b[1]), operators->xor_(b[2], b[3]));
    SValuePtr high = operators->xor_(operators->xor_(b[4], b[5]), operators->xor_(b[6], b[7]));
    return operators->invert(operators->xor_(low, high));
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Fields of the instruction word
////////////////////////////////////////////////////////////////////////////////////////////////

int DispatcherARM64::getRegSize(std::uint32_t insn) {
    // Bit 23 marks the sign-extending loads, whose target width is in bit 22: 0x39c00000, ldrsb to
    // a W register, gives 32 and 0x39800000, to an X register, gives 64. Without it, only size 3
    // uses an X register.
    if (field(insn, 23, 23))
        return field(insn, 22, 22) ? 32 : 64;
    return field(insn, 31, 30) == 3 ? 64 : 32;
}

// The width of the memory access, not of the register: value 2 is ldrsw, which reads 32 bits and
// widens them to 64. Value 3 is a prefetch, which loads no data, hence 0.
int DispatcherARM64::ldStrLiteralAccessSize(std::uint32_t insn) {
    switch (field(insn, 31, 30)) {
    case 0:
        return 32;
    case 1:
        return 64;
    case 2:
        return 32;
    default:
        return 0;
    }
}

// Tells whether the destination starts from zero. Of the bitfield moves, bfm (1) keeps old
// destination bits, while sbfm (0) and ubfm (2) do not.
bool DispatcherARM64::inzero(std::uint32_t insn) {
    switch (field(insn, 30, 29)) {
    case 0:
        return true;
    case 1:
        return false;
    case 2:
        return true;
    default:
        throw Exception("Bitfield extract instruction has invalid opc field for inzero!",
                        currentInstruction());
    }
}

// True for sbfm alone, which fills the bits above the field with copies of its top bit.
bool DispatcherARM64::extend(std::uint32_t insn) {
    switch (field(insn, 30, 29)) {
    case 0:
        return true;
    case 1:
    case 2:
        return false;
    default:
        throw Exception("Bitfield extract instruction has invalid opc field for extend!",
                        currentInstruction());
    }
}

// For the logical instructions: 0 is and, 1 orr, 2 eor. Field value 3 is ands, the same operation
// as and, so it also gives 0, and setflags tells the two apart.
int DispatcherARM64::op(std::uint32_t insn) {
    switch (field(insn, 30, 29)) {
    case 1:
        return 1;
    case 2:
        return 2;
    default:
        return 0;
    }
}

bool DispatcherARM64::setflags(std::uint32_t insn) {
    // Logical instructions, with a shifted register or an immediate, have no separate flag bit,
    // and only field value 3 sets flags. Testing bit 29 alone would take orr, value 1, for a flag
    // setter. In add and subtract, bit 29 is the flag bit, as in 0x6b000000, a subs.
    if (field(insn, 28, 24) == 0x0a || field(insn, 28, 23) == 0x24)
        return field(insn, 30, 29) == 3;
    return field(insn, 29, 29) != 0;
}

int DispatcherARM64::getDatasize(std::uint32_t insn) {
    // Data processing on registers keeps its width in bit 31: 0x8b000000, an add of X registers,
    // gives 64.
    if (field(insn, 27, 25) == 5)
        return field(insn, 31, 31) ? 64 : 32;
    if (field(insn, 29, 27) == 5 && field(insn, 25, 23) <= 3)
        return 64 << (2 + field(insn, 31, 31));
    return 64 << field(insn, 31, 30);
}

// In the shifts by register these bits are 0 for lslv, 1 for lsrv, 2 for asrv and 3 for rorv, the
// order ShiftReg expects.
int DispatcherARM64::getShiftType(std::uint32_t insn) { return int(field(insn, 11, 10)); }

// A conditional branch has its condition in the low four bits: 0x54000001, b.ne, gives 1.
// Conditional selects and compares have it in bits 12 to 15. ConditionHolds takes these same
// codes.
int DispatcherARM64::getConditionVal(std::uint32_t insn) {
    if (field(insn, 31, 24) == 0x54 && field(insn, 4, 4) == 0)
        return int(field(insn, 3, 0));
    return int(field(insn, 15, 12));
}

// The move-wide group is told apart by bits 29 and 30: 0 movn, 2 movz, 3 movk, so 0xd2800000 gives
// 2. Otherwise bit 10 is returned, which separates csinc from csel.
int DispatcherARM64::opcode(std::uint32_t insn) {
    if (field(insn, 28, 23) == 0x25)
        return int(field(insn, 30, 29));
    return int(field(insn, 10, 10));
}

// In the three-source multiply group bit 15 separates madd (0) from msub (1). Otherwise bit 30 is
// returned, which is 0 for add and 1 for sub.
int DispatcherARM64::subop(std::uint32_t insn) {
    if (field(insn, 28, 24) == 0x1b)
        return int(field(insn, 15, 15));
    return int(field(insn, 30, 30));
}

} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber
