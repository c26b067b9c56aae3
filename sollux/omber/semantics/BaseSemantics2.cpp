/*
 * Checks arguments and forwards work down a chain: the operator set passes register access to its
 * current state, and a state passes it on to its register or memory part. New values come from the
 * prototypical value, which a state takes from its registers and an operator set may take from its
 * state. Comparisons and floating-point tests are not computed here but composed from the domain's
 * virtual bit operations, so their results are semantic values, not C++ booleans. An operator set
 * built without a state must be given one before it prints or touches registers, and
 * startInstruction must precede the matching finishInstruction.
 */
#include "omber/semantics/BaseSemantics2.h"

#include "omber/util/Assert.h"

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace BaseSemantics {

////////////////////////////////////////////////////////////////////////////////////////////////
// Exceptions and values
////////////////////////////////////////////////////////////////////////////////////////////////

void Exception::print(std::ostream &stream) const {
    // The prefix keeps the name under which callers have always matched these messages.
    stream << "omber::BinaryAnalysis::InstructionSemantics::BaseSemantics::Exception: " << what()
           << "\n";
}

// Exception::print is not virtual, so a NotImplemented caught as an Exception prints with the same
// prefix.
std::ostream &operator<<(std::ostream &stream, const Exception &x) {
    x.print(stream);
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const SValue &x) {
    // print takes the formatter by non-const reference, so a named local is needed; it carries the
    // default options.
    Formatter fmt;
    x.print(stream, fmt);
    return stream;
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Register and memory states
////////////////////////////////////////////////////////////////////////////////////////////////

std::ostream &operator<<(std::ostream &stream, const RegisterState &x) {
    Formatter fmt;
    x.print(stream, fmt);
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const MemoryState &x) {
    Formatter fmt;
    x.print(stream, fmt);
    return stream;
}

////////////////////////////////////////////////////////////////////////////////////////////////
// State
////////////////////////////////////////////////////////////////////////////////////////////////

State::State(const RegisterStatePtr &registers, const MemoryStatePtr &memory)
    : registers_(registers), memory_(memory) {
    // The initializers only copy the pointers, so a null argument gets this far; registers must be
    // checked before the prototype is fetched through it.
    TINDLE_NOT_NULL(registers);
    TINDLE_NOT_NULL(memory);
    protoval_ = registers->get_protoval();
    TINDLE_NOT_NULL(protoval_);
}

// Copying the enable_shared_from_this base does not carry over ownership: the new state belongs to
// nobody until a shared pointer takes it. The prototype is shared with the original, while both
// parts are cloned so that writes to one state do not show in the other.
State::State(const State &other)
    : boost::enable_shared_from_this<State>(other), protoval_(other.protoval_),
      registers_(other.registers_->clone()), memory_(other.memory_->clone()) {}

StatePtr State::clone() const {
    // Taking the self-reference first makes a state that no shared pointer owns fail before
    // anything is copied.
    StatePtr self = boost::const_pointer_cast<State>(shared_from_this());
    // This builds a plain State, so a derived class has to override clone to keep its own type and
    // members.
    return StatePtr(new State(*self));
}

// Empties the two parts in place. The part objects stay the same, so anyone holding
// registerState() or memoryState() sees the change.
void State::clear() {
    registers_->clear();
    memory_->clear();
}

// Memory is left as it is; only the register part is touched.
void State::zero_registers() {
    registers_->zero();
}

void State::clear_memory() {
    memory_->clear();
}

SValuePtr State::readRegister(const RegisterDescriptor &desc, const SValuePtr &dflt,
                              RiscOperators *ops) {
    // The checks run before the register part is reached, so its implementations can count on a
    // valid descriptor and non-null pointers when called through a state.
    TINDLE_REQUIRE(desc.is_valid());
    TINDLE_NOT_NULL(dflt);
    TINDLE_NOT_NULL(ops);
    return registers_->readRegister(desc, dflt, ops);
}

void State::writeRegister(const RegisterDescriptor &desc, const SValuePtr &value,
                          RiscOperators *ops) {
    TINDLE_REQUIRE(desc.is_valid());
    TINDLE_NOT_NULL(value);
    TINDLE_NOT_NULL(ops);
    registers_->writeRegister(desc, value, ops);
}

SValuePtr State::readMemory(const SValuePtr &address, const SValuePtr &dflt,
                            RiscOperators *addrOps, RiscOperators *valOps) {
    // Address and value operators are checked separately because a caller may pass two different
    // sets; merge below passes one set for both.
    TINDLE_NOT_NULL(address);
    TINDLE_NOT_NULL(dflt);
    TINDLE_NOT_NULL(addrOps);
    TINDLE_NOT_NULL(valOps);
    return memory_->readMemory(address, dflt, addrOps, valOps);
}

void State::writeMemory(const SValuePtr &addr, const SValuePtr &value, RiscOperators *addrOps,
                        RiscOperators *valOps) {
    TINDLE_NOT_NULL(addr);
    TINDLE_NOT_NULL(value);
    TINDLE_NOT_NULL(addrOps);
    TINDLE_NOT_NULL(valOps);
    memory_->writeMemory(addr, value, addrOps, valOps);
}

// Uses the caller's formatter unchanged and writes no heading, unlike print, which adds headings
// and indents.
void State::printRegisters(std::ostream &stream, Formatter &fmt) const {
    registers_->print(stream, fmt);
}

void State::printMemory(std::ostream &stream, Formatter &fmt) const {
    memory_->print(stream, fmt);
}

namespace {

// Gives a formatter back its line prefix when a print ends, also by an exception.
class LinePrefixRestorer {
    Formatter &fmt_;
    // Held by value, since get_line_prefix returns a reference to the very string that
    // set_line_prefix overwrites.
    std::string saved_;

public:
    explicit LinePrefixRestorer(Formatter &fmt) : fmt_(fmt), saved_(fmt.get_line_prefix()) {}
    ~LinePrefixRestorer() { fmt_.set_line_prefix(saved_); }
    // A copy would put the prefix back a second time, at the end of its own lifetime.
    LinePrefixRestorer(const LinePrefixRestorer &) = delete;
    LinePrefixRestorer &operator=(const LinePrefixRestorer &) = delete;
};

} // namespace

void State::print(std::ostream &stream, Formatter &fmt) const {
    // Has to be a copy for the headings: the formatter's own prefix changes two lines below. With
    // an empty prefix and a step of two spaces, the headings start at column 0 and the parts get a
    // prefix of two spaces.
    const std::string prefix = fmt.get_line_prefix();
    // Must be constructed before the prefix is changed, because its constructor records the value
    // to put back.
    LinePrefixRestorer restorer(fmt);
    fmt.set_line_prefix(prefix + fmt.get_indent_step());
    stream << prefix << "registers:\n" << registers_->with_format(fmt);
    stream << prefix << "memory:\n" << memory_->with_format(fmt);
}

bool State::merge(const StatePtr &other, RiscOperators *ops) {
    // Both parts always merge; the one operator set serves for addresses and values.
    bool memoryChanged = memory_->merge(other->memoryState(), ops, ops);
    // Stored in a variable of its own: written inside the || below, this call would be skipped
    // whenever memory had changed, leaving the registers unmerged.
    bool registersChanged = registers_->merge(other->registerState(), ops);
    return memoryChanged || registersChanged;
}

void State::printRegisters(std::ostream &stream, const std::string &prefix) const {
    Formatter fmt;
    fmt.set_line_prefix(prefix);
    // The Formatter argument selects the virtual overload, so a derived class's override also
    // serves this string version.
    printRegisters(stream, fmt);
}

void State::printMemory(std::ostream &stream, const std::string &prefix) const {
    Formatter fmt;
    fmt.set_line_prefix(prefix);
    printMemory(stream, fmt);
}

void State::print(std::ostream &stream, const std::string &prefix) const {
    Formatter fmt;
    fmt.set_line_prefix(prefix);
    print(stream, fmt);
}

std::ostream &operator<<(std::ostream &stream, const State &x) {
    // The std::string argument selects the overload that builds its own default formatter, so none
    // is needed here.
    x.print(stream, std::string());
    return stream;
}

////////////////////////////////////////////////////////////////////////////////////////////////
// RISC operators: construction, printing, instructions, values
////////////////////////////////////////////////////////////////////////////////////////////////

RiscOperators::RiscOperators(const SValuePtr &protoval, SMTSolver *solver)
    : protoval_(protoval), solver_(solver), currentInsn_(nullptr), nInsns_(0) {
    // currentState_ stays null with this constructor; print and register access insist on a state,
    // so one must be set through currentState first.
    TINDLE_NOT_NULL(protoval_);
}

RiscOperators::RiscOperators(const StatePtr &state, SMTSolver *solver)
    : currentState_(state), solver_(solver), currentInsn_(nullptr), nInsns_(0) {
    // Must come before the prototype is read through the pointer. initialState_ stays null, so
    // register reads use the caller's default until one is set.
    TINDLE_NOT_NULL(state);
    protoval_ = state->protoval();
}

void RiscOperators::print(std::ostream &stream, Formatter &fmt) const {
    TINDLE_NOT_NULL(currentState_);
    currentState_->print(stream, fmt);
}

std::ostream &operator<<(std::ostream &stream, const RiscOperators &x) {
    Formatter fmt;
    x.print(stream, fmt);
    return stream;
}

// The count goes up at the start, so an instruction whose processing throws is counted too. An
// earlier instruction need not have been finished: its pointer is simply replaced.
void RiscOperators::startInstruction(QvAsmInstruction *insn) {
    TINDLE_NOT_NULL(insn);
    ++nInsns_;
    currentInsn_ = insn;
}

void RiscOperators::finishInstruction(QvAsmInstruction *insn) {
    TINDLE_NOT_NULL(insn);
    // Start and finish must name the same instruction object; finishing twice fails here because
    // the pointer is null after the first time.
    TINDLE_REQUIRE(currentInsn_ == insn);
    currentInsn_ = nullptr;
}

// Both constructors ensure a prototype, so these makers need no check. The prototype's virtual
// constructor decides the concrete type of the new value.
SValuePtr RiscOperators::undefined_(std::size_t nbits) {
    return protoval_->undefined_(nbits);
}

SValuePtr RiscOperators::unspecified_(std::size_t nbits) {
    return protoval_->unspecified_(nbits);
}

SValuePtr RiscOperators::number_(std::size_t nbits, std::uint64_t value) {
    return protoval_->number_(nbits, value);
}

SValuePtr RiscOperators::boolean_(bool value) {
    // Asks the prototype directly instead of this class's number_, so a domain that overrides
    // number_ in its operator set must override boolean_ as well if it wants the same effect.
    return protoval_->boolean_(value);
}

SValuePtr RiscOperators::bottom_(std::size_t nbits) {
    return protoval_->bottom_(nbits);
}

// A hook for domains that want to adjust the target address of a call. The default hands back an
// equal value as a new object; the two filters below do the same for returns and indirect jumps.
SValuePtr RiscOperators::filterCallTarget(const SValuePtr &a) {
    return a->copy();
}

SValuePtr RiscOperators::filterReturnTarget(const SValuePtr &a) {
    return a->copy();
}

SValuePtr RiscOperators::filterIndirectJumpTarget(const SValuePtr &a) {
    return a->copy();
}

SValuePtr RiscOperators::rdtsc() {
    // The x86 time-stamp counter is 64 bits wide and its content cannot be predicted, so the
    // result is left unspecified.
    return unspecified_(64);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// RISC operators: comparisons and differences
//
// Each derived operation names its calls one per statement, so that the order in which it asks
// the domain for operations is fixed whatever order a compiler gives to function arguments.
////////////////////////////////////////////////////////////////////////////////////////////////

SValuePtr RiscOperators::isEqual(const SValuePtr &a, const SValuePtr &b) {
    // The xor is zero exactly when all bits match: 0101 with 0101 gives 0000 and the result 1,
    // while 0101 with 0100 gives 0001 and the result 0.
    SValuePtr difference = xor_(a, b);
    return equalToZero(difference);
}

SValuePtr RiscOperators::isNotEqual(const SValuePtr &a, const SValuePtr &b) {
    SValuePtr equal = isEqual(a, b);
    // The equality result is a single bit, so inverting it is a logical not.
    return invert(equal);
}

SValuePtr RiscOperators::isUnsignedLessThan(const SValuePtr &a, const SValuePtr &b) {
    // One bit more than each operand: the top bit of the difference is the borrow.
    SValuePtr wideA = unsignedExtend(a, a->get_width() + 1);
    SValuePtr wideB = unsignedExtend(b, b->get_width() + 1);
    // With 4-bit operands 3 and 5, the 5-bit difference is 00011 - 00101 = 11110, whose top bit 1
    // means less. For 5 and 3 it is 00010, top bit 0.
    SValuePtr difference = subtract(wideA, wideB);
    std::size_t wd = difference->get_width();
    return extract(difference, wd - 1, wd);
}

SValuePtr RiscOperators::isUnsignedLessThanOrEqual(const SValuePtr &a, const SValuePtr &b) {
    // Equality is requested before the less-than test, though or_ takes them the other way round.
    // Swapping these statements would change the order in which a domain sees the operations.
    SValuePtr equal = isEqual(a, b);
    SValuePtr less = isUnsignedLessThan(a, b);
    return or_(less, equal);
}

SValuePtr RiscOperators::isUnsignedGreaterThan(const SValuePtr &a, const SValuePtr &b) {
    // a > b is taken as not (a <= b), so this runs the equality and the less-than test and then
    // one inversion.
    SValuePtr lessOrEqual = isUnsignedLessThanOrEqual(a, b);
    return invert(lessOrEqual);
}

SValuePtr RiscOperators::isUnsignedGreaterThanOrEqual(const SValuePtr &a, const SValuePtr &b) {
    // Needs no equality test: a >= b is exactly not (a < b).
    SValuePtr less = isUnsignedLessThan(a, b);
    return invert(less);
}

SValuePtr RiscOperators::isSignedLessThan(const SValuePtr &a, const SValuePtr &b) {
    // Both operands are widened to the same n + 1 bits below, so equal widths are required. The
    // width must be at least 1, since bit n - 1 is read as the sign.
    TINDLE_REQUIRE(a->get_width() == b->get_width());
    std::size_t n = a->get_width();
    SValuePtr aSign = extract(a, n - 1, n);
    SValuePtr bSign = extract(b, n - 1, n);
    SValuePtr wideB = signExtend(b, n + 1);
    SValuePtr wideA = signExtend(a, n + 1);
    // The extra bit keeps the difference from overflowing: for 4-bit operands the extreme 7 - (-8)
    // = 15 still fits in 5 signed bits as 01111.
    SValuePtr wideDifference = subtract(wideA, wideB);
    SValuePtr diffSign = extract(wideDifference, n, n + 1);

    // a is negative and b is not, or both signs agree and the n + 1 bit difference is negative.
    SValuePtr bNotNegative = invert(bSign);
    // Example with 4 bits: for a = -3 (1101) and b = 2 (0010) this bit is 1 and settles the
    // result.
    SValuePtr onlyANegative = and_(aSign, bNotNegative);
    SValuePtr signsDiffer = xor_(aSign, bSign);
    SValuePtr signsAgree = invert(signsDiffer);
    // Example with 4 bits: for a = 2 and b = 5 the signs agree and 00010 - 00101 = 11101 has its
    // top bit set, giving 1. For a = 5 and b = -3 the signs differ and a is not negative, so both
    // terms are 0.
    SValuePtr agreeAndNegative = and_(signsAgree, diffSign);
    return or_(onlyANegative, agreeAndNegative);
}

SValuePtr RiscOperators::isSignedLessThanOrEqual(const SValuePtr &a, const SValuePtr &b) {
    SValuePtr equal = isEqual(a, b);
    SValuePtr less = isSignedLessThan(a, b);
    return or_(less, equal);
}

SValuePtr RiscOperators::isSignedGreaterThan(const SValuePtr &a, const SValuePtr &b) {
    SValuePtr lessOrEqual = isSignedLessThanOrEqual(a, b);
    return invert(lessOrEqual);
}

SValuePtr RiscOperators::isSignedGreaterThanOrEqual(const SValuePtr &a, const SValuePtr &b) {
    SValuePtr less = isSignedLessThan(a, b);
    return invert(less);
}

// Leaves the widening to the value's copy, where a width of 0 means keep the present one.
// isUnsignedLessThan needs the added high bits to be zero, so a domain whose copy does not ensure
// that must override this.
SValuePtr RiscOperators::unsignedExtend(const SValuePtr &a, std::size_t new_width) {
    return a->copy(new_width);
}

// Two's complement subtraction: for 4 bits, 3 - 5 becomes 0011 + 1011 = 1110. The result wraps and
// no borrow is reported, which is why the comparisons widen their operands first.
SValuePtr RiscOperators::subtract(const SValuePtr &minuend, const SValuePtr &subtrahend) {
    SValuePtr negated = negate(subtrahend);
    return add(minuend, negated);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// RISC operators: floating point
////////////////////////////////////////////////////////////////////////////////////////////////

SValuePtr RiscOperators::exponentField(const SValuePtr &a, const QvAsmFloatType *t) {
    const QvAsmFloatType::BitRange bits = t->exponentBits();
    // greatest() is the last bit of the field, while extract wants the bit after it: a field at
    // bits 23 to 30 is extracted as 23 to 31 and is 8 bits wide.
    return extract(a, bits.least(), bits.greatest() + 1);
}

SValuePtr RiscOperators::significandField(const SValuePtr &a, const QvAsmFloatType *t) {
    const QvAsmFloatType::BitRange bits = t->significandBits();
    return extract(a, bits.least(), bits.greatest() + 1);
}

SValuePtr RiscOperators::fpFromInteger(const SValuePtr &, const QvAsmFloatType *fpType) {
    TINDLE_NOT_NULL(fpType);
    // A domain that supports the conversion overrides this. The exception carries the current
    // instruction, which is null when none has been started.
    throw NotImplemented("fpFromInteger is not implemented", currentInstruction());
}

SValuePtr RiscOperators::fpToInteger(const SValuePtr &, const QvAsmFloatType *fpType,
                                     const SValuePtr &) {
    TINDLE_NOT_NULL(fpType);
    throw NotImplemented("fpToInteger is not implemented", currentInstruction());
}

SValuePtr RiscOperators::fpConvert(const SValuePtr &a, const QvAsmFloatType *aType,
                                   const QvAsmFloatType *retType) {
    // These checks come before the type comparison; otherwise two null types would count as the
    // same type and yield a copy.
    TINDLE_NOT_NULL(a);
    TINDLE_NOT_NULL(aType);
    TINDLE_NOT_NULL(retType);
    // Only the conversion to the very same type is known: equal layouts are not enough.
    if (aType == retType)
        return a->copy();
    throw NotImplemented("fpConvert is not implemented", currentInstruction());
}

void RiscOperators::testFields(const SValuePtr &a, const QvAsmFloatType *t,
                               bool exponentAllOnes, SValuePtr &exponentTest,
                               SValuePtr &significandZero) {
    SValuePtr exponent = exponentField(a, t);
    SValuePtr significand = significandField(a, t);
    if (exponentAllOnes) {
        // A field of all ones becomes zero when inverted, so the zero test serves both cases:
        // 11111111 turns into 00000000 and the test gives 1.
        SValuePtr exponentInverted = invert(exponent);
        exponentTest = equalToZero(exponentInverted);
    } else {
        exponentTest = equalToZero(exponent);
    }
    significandZero = equalToZero(significand);
}

SValuePtr RiscOperators::fpIsNan(const SValuePtr &a, const QvAsmFloatType *aType) {
    TINDLE_NOT_NULL(a);
    TINDLE_NOT_NULL(aType);
    SValuePtr exponentAllOnes, significandZero;
    testFields(a, aType, true, exponentAllOnes, significandZero);
    // The significand alone separates NaN from infinity. In IEEE single precision 0x7FC00000 has
    // exponent 255 and a non-zero significand, giving 1, while 0x7F800000 has significand 0,
    // giving 0.
    SValuePtr significandNonZero = invert(significandZero);
    return and_(exponentAllOnes, significandNonZero);
}

SValuePtr RiscOperators::fpIsDenormalized(const SValuePtr &a, const QvAsmFloatType *aType) {
    TINDLE_NOT_NULL(a);
    TINDLE_NOT_NULL(aType);
    // Without gradual underflow the format has no denormalized numbers: no field is read.
    if (!aType->gradualUnderflow())
        return boolean_(false);
    // In single precision 0x00000001 has exponent 0 and significand 1, so the result is 1; for
    // 0x00000000 the significand is zero and the result is 0.
    SValuePtr exponentZero, significandZero;
    testFields(a, aType, false, exponentZero, significandZero);
    SValuePtr significandNonZero = invert(significandZero);
    return and_(exponentZero, significandNonZero);
}

// The sign bit is not looked at, so positive and negative zero both give 1.
SValuePtr RiscOperators::fpIsZero(const SValuePtr &a, const QvAsmFloatType *aType) {
    TINDLE_NOT_NULL(a);
    TINDLE_NOT_NULL(aType);
    SValuePtr exponentZero, significandZero;
    testFields(a, aType, false, exponentZero, significandZero);
    return and_(exponentZero, significandZero);
}

// The sign is ignored here too: both infinities give 1, and a caller that must tell them apart
// also needs fpSign.
SValuePtr RiscOperators::fpIsInfinity(const SValuePtr &a, const QvAsmFloatType *aType) {
    TINDLE_NOT_NULL(a);
    TINDLE_NOT_NULL(aType);
    SValuePtr exponentAllOnes, significandZero;
    testFields(a, aType, true, exponentAllOnes, significandZero);
    return and_(exponentAllOnes, significandZero);
}

SValuePtr RiscOperators::fpSign(const SValuePtr &a, const QvAsmFloatType *aType) {
    TINDLE_NOT_NULL(a);
    TINDLE_NOT_NULL(aType);
    std::uint64_t s = aType->signBit();
    // The result is one bit wide, as the end of the range is exclusive: a sign at bit 31 is
    // extracted as 31 to 32.
    return extract(a, s, s + 1);
}

SValuePtr RiscOperators::fpEffectiveExponent(const SValuePtr &a, const QvAsmFloatType *aType) {
    TINDLE_NOT_NULL(a);
    TINDLE_NOT_NULL(aType);
    // One bit wider than the exponent field, so that the unbiased exponent has room for its
    // sign.
    const std::size_t w = aType->exponentBits().size() + 1;
    SValuePtr exponent = exponentField(a, aType);
    SValuePtr significand = significandField(a, aType);
    const std::uint64_t bias = aType->exponentBias();

    SValuePtr wideExponent = unsignedExtend(exponent, w);
    SValuePtr biasValue = number_(w, bias);
    // In single precision w is 9 and the bias 127: an exponent field of 127 gives 0, and 126 gives
    // -1, which is 111111111 in 9 bits.
    SValuePtr normalExponent = subtract(wideExponent, biasValue);

    // A denormalized number is its significand times 2^(1 - bias - significand width): its
    // exponent is that power plus the position of its highest set bit. The constant wraps
    // when negative, as the w-bit value it becomes.
    const std::uint64_t denormalBase =
        std::uint64_t(1) - bias - std::uint64_t(aType->significandBits().size());
    // In single precision the constant is 1 - 127 - 23 = -149, or 363 as a 9-bit value. A
    // significand with only bit 0 set then gives -149, and one whose highest set bit is 22 gives
    // -127.
    SValuePtr denormalBaseValue = number_(w, denormalBase);
    SValuePtr highestBit = mostSignificantSetBit(significand);
    // Brings the bit position to w bits so that both operands of the addition have the same width.
    SValuePtr wideHighestBit = unsignedExtend(highestBit, w);
    SValuePtr denormalExponent = add(denormalBaseValue, wideHighestBit);

    SValuePtr zeroExponent = number_(w, 0);
    SValuePtr exponentZero = equalToZero(exponent);
    SValuePtr significandZero = equalToZero(significand);
    // All three candidates have been computed by now and ite only selects among them. For a zero
    // significand, which has no highest set bit, the denormal candidate is discarded.
    SValuePtr subnormalOrZero = ite(significandZero, zeroExponent, denormalExponent);
    // An exponent of all ones gets no case of its own and takes the normal path: in single
    // precision 255 - 127 = 128.
    return ite(exponentZero, subnormalOrZero, normalExponent);
}

// The arithmetic operations from here to fpRoundTowardZero throw without looking at their
// arguments; a domain provides arithmetic by overriding them.
SValuePtr RiscOperators::fpAdd(const SValuePtr &, const SValuePtr &, const QvAsmFloatType *) {
    throw NotImplemented("fpAdd is not implemented", currentInstruction());
}

SValuePtr RiscOperators::fpSubtract(const SValuePtr &, const SValuePtr &,
                                    const QvAsmFloatType *) {
    throw NotImplemented("fpSubtract is not implemented", currentInstruction());
}

SValuePtr RiscOperators::fpMultiply(const SValuePtr &, const SValuePtr &,
                                    const QvAsmFloatType *) {
    throw NotImplemented("fpMultiply is not implemented", currentInstruction());
}

SValuePtr RiscOperators::fpDivide(const SValuePtr &, const SValuePtr &, const QvAsmFloatType *) {
    throw NotImplemented("fpDivide is not implemented", currentInstruction());
}

SValuePtr RiscOperators::fpSquareRoot(const SValuePtr &, const QvAsmFloatType *) {
    throw NotImplemented("fpSquareRoot is not implemented", currentInstruction());
}

SValuePtr RiscOperators::fpRoundTowardZero(const SValuePtr &, const QvAsmFloatType *) {
    throw NotImplemented("fpRoundTowardZero is not implemented", currentInstruction());
}

////////////////////////////////////////////////////////////////////////////////////////////////
// RISC operators: registers
////////////////////////////////////////////////////////////////////////////////////////////////

SValuePtr RiscOperators::readRegister(const RegisterDescriptor &reg) {
    SValuePtr dflt = undefined_(reg.get_nbits());
    // Goes through the virtual two-argument overload, so a domain that overrides that one changes
    // this read as well.
    return readRegister(reg, dflt);
}

SValuePtr RiscOperators::readRegister(const RegisterDescriptor &reg, const SValuePtr &dflt_) {
    // A local copy, because the parameter is a const reference and the default may be replaced
    // below.
    SValuePtr dflt = dflt_;
    TINDLE_NOT_NULL(currentState_);
    TINDLE_NOT_NULL(dflt);
    if (StatePtr initial = initialState())
        dflt = initial->readRegister(reg, dflt, this);
    // If the current state lacks the register and the initial state holds 5, the default is
    // already 5 here and 5 is returned; if neither holds it, the caller's default comes through.
    // The initial state is asked first even when the current state has the register.
    return currentState_->readRegister(reg, dflt, this);
}

void RiscOperators::writeRegister(const RegisterDescriptor &reg, const SValuePtr &a) {
    TINDLE_NOT_NULL(currentState_);
    // The write goes to the current state and not to the initial one, so later reads can still
    // fall back on the initial values. The state checks the descriptor and the value.
    currentState_->writeRegister(reg, a, this);
}

} // namespace BaseSemantics
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber
