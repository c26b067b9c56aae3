/*
 * Evaluates one machine instruction symbolically, so that each of its assignments ends up with an
 * expression tree for the value it stores. StateAST first files the assignments at the
 * instruction's address in writers, under the location each one defines; this has to precede the
 * first write. RiscOperatorsAST turns operations into tree nodes over its operands' trees and
 * sends memory accesses to the current state. The state passes reads on with the address or width
 * they need, and writes with the shared results and writers maps. Reads create new trees without
 * consulting earlier writes, while a write stores its tree in results if an assignment waits for
 * that location. Registers reach their location through the convert() of the architecture's
 * register state.
 */
#include "omber/semantics/SymEvalSemantics.h"

#include "omber/util/Assert.h"

#include <algorithm>
#include <cassert>

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace SymEvalSemantics {

using Travex::AST;
using Travex::Sollux::BottomAST;
using Travex::Sollux::ConstantAST;
using Travex::Sollux::OMBEROperation;
using Travex::Sollux::OmberAST;
using Travex::Sollux::VariableAST;

namespace {

// All memory is one location: every memory write of an instruction goes to the assignment
// that writes it.
Travex::Absloc memoryLocation() {
    // The address 0 serves only as a key. The StateAST constructor files memory assignments under
    // it and MemoryStateAST::writeMemory() looks there, so both must use this function.
    return Travex::Absloc(std::uint64_t(0));
}

} // namespace

////////////////////////////////////////////////////////////////////////////////////////////////
// Values
////////////////////////////////////////////////////////////////////////////////////////////////

SValue::SValue(const AST::Ptr &tree) : BaseSemantics::SValue(64), expr(tree) {}

namespace {
// A number as a constant of nbits holds: its low nbits bits (a sign-extended displacement read
// at 32 bits is a 32-bit number).
std::uint64_t lowBits(std::uint64_t number, std::size_t nbits) {
    // Widths of 64 and more skip the mask because shifting a 64-bit number by 64 is undefined. For
    // example 0xFFFFFFFFFFFFFFF8 at 32 bits becomes 0xFFFFFFF8.
    return nbits == 0 || nbits >= 64 ? number : number & ((std::uint64_t(1) << nbits) - 1);
}
} // namespace

// The width is recorded twice, in the base value and in the constant node. A value made from a
// tree instead reports 64 bits whatever the tree stands for.
SValue::SValue(std::size_t nbits, std::uint64_t number)
    : BaseSemantics::SValue(nbits), expr(ConstantAST::create(lowBits(number, nbits), nbits)) {}

SValuePtr SValue::instance(const AST::Ptr &tree) {
    return SValuePtr(new SValue(tree));
}

SValuePtr SValue::instance(std::size_t nbits, std::uint64_t number) {
    return SValuePtr(new SValue(nbits, number));
}

// The cast gives null both for a null pointer and for a value of another semantics domain, so the
// check covers the two cases. The operators pass each operand through here before they touch its
// tree.
SValuePtr SValue::promote(const BaseSemantics::SValuePtr &value) {
    SValuePtr retval = Tindle::dynamicPointerCast<SValue>(value);
    TINDLE_NOT_NULL(retval);
    return retval;
}

// The requested width becomes the number of a 32-bit constant: undefined_(64) holds the value 64.
// MemoryStateAST::readMemory() can take a width out of its default argument in just this form.
BaseSemantics::SValuePtr SValue::undefined_(std::size_t nbits) const {
    return instance(32, nbits);
}

// The width is dropped, and the result reports 64 bits. The flag passed to the node is all that
// separates it from bottom_().
BaseSemantics::SValuePtr SValue::unspecified_(std::size_t) const {
    return instance(BottomAST::create(false));
}

BaseSemantics::SValuePtr SValue::bottom_(std::size_t) const {
    return instance(BottomAST::create(true));
}

BaseSemantics::SValuePtr SValue::number_(std::size_t nbits, std::uint64_t number) const {
    return instance(nbits, number);
}

BaseSemantics::SValuePtr SValue::boolean_(bool value) const {
    return instance(1, value ? 1 : 0);
}

// The new value shares the expression tree. A new width changes only what get_width() reports and
// neither truncates nor extends the tree; 0 leaves the 64 bits that a value made from a tree
// starts with.
BaseSemantics::SValuePtr SValue::copy(std::size_t new_width) const {
    SValuePtr retval = instance(expr);
    if (new_width != 0)
        retval->set_width(new_width);
    return retval;
}

Tindle::Optional<BaseSemantics::SValuePtr>
SValue::createOptionalMerge(const BaseSemantics::SValuePtr &, const BaseSemantics::MergerPtr &,
                            SMTSolver *) const {
    TINDLE_NOT_IMPLEMENTED("SValue::createOptionalMerge not implemented for use in travex");
}

// Only the node type is tested, not its flag, so the values of unspecified_() answer true as well
// as those of bottom_().
bool SValue::isBottom() const {
    return expr->getID() == AST::V_BottomAST;
}

// True only when the root itself is a constant. A sum node over two constants is not a number
// here, since nothing is evaluated.
bool SValue::is_number() const {
    return expr->getID() == AST::V_ConstantAST;
}

// Call it only after is_number() has said yes. The cast is unchecked, and the assertion that
// guards it is gone in builds that define NDEBUG.
std::uint64_t SValue::get_number() const {
    assert(expr->getID() == Travex::AST::V_ConstantAST);
    return static_cast<const ConstantAST &>(*expr).val().value;
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Register state
////////////////////////////////////////////////////////////////////////////////////////////////

RegisterStateAST::RegisterStateAST(const BaseSemantics::SValuePtr &protoval,
                                   const RegisterDictionary *regdict)
    : BaseSemantics::RegisterState(protoval, regdict) {}

RegisterStateASTPtr RegisterStateAST::instance(const BaseSemantics::SValuePtr &protoval,
                                               const RegisterDictionary *regdict) {
    return RegisterStateASTPtr(new RegisterStateAST(protoval, regdict));
}

// Gives access to the overloads that take an address or the result maps, which the base type does
// not offer.
RegisterStateASTPtr RegisterStateAST::promote(const BaseSemantics::RegisterStatePtr &state) {
    RegisterStateASTPtr retval = boost::dynamic_pointer_cast<RegisterStateAST>(state);
    TINDLE_NOT_NULL(retval);
    return retval;
}

BaseSemantics::RegisterStatePtr RegisterStateAST::create(const BaseSemantics::SValuePtr &protoval,
                                                         const RegisterDictionary *regdict) const {
    return instance(protoval, regdict);
}

// The read and write overloads in use keep no values in this object: a read makes a variable and a
// write goes to the caller's result map. Copying, clearing and zeroing are therefore refused.
BaseSemantics::RegisterStatePtr RegisterStateAST::clone() const {
    TINDLE_NOT_IMPLEMENTED("RegisterState::clone() should not be called with Travex's SymEval policy");
}

void RegisterStateAST::clear() {
    TINDLE_NOT_IMPLEMENTED("RegisterState::clear() should not be called with Travex's SymEval policy");
}

void RegisterStateAST::zero() {
    TINDLE_NOT_IMPLEMENTED("RegisterState::zero() should not be called with Travex's SymEval policy");
}

// Neither state is examined or changed; the answer is true for whatever is passed in.
bool RegisterStateAST::merge(const BaseSemantics::RegisterStatePtr &, BaseSemantics::RiscOperators *) {
    return true;
}

// This signature carries no instruction address, and without one the variable for the register
// cannot be formed. StateAST::readRegister() calls the overload that has it.
BaseSemantics::SValuePtr RegisterStateAST::readRegister(const RegisterDescriptor &,
                                                        const BaseSemantics::SValuePtr &,
                                                        BaseSemantics::RiscOperators *) {
    // Each message is one literal: the report shows the condition as the source spells it.
    TINDLE_FORBID("overridden RegisterState::readRegister() should never be called for AST, always use the non-virtual readRegister that takes Travex::Address as an argument.");
    return BaseSemantics::SValuePtr();
}

// The base signature has no place for the result and writer maps, without which the value could
// not be attached to an assignment.
void RegisterStateAST::writeRegister(const RegisterDescriptor &, const BaseSemantics::SValuePtr &,
                                     BaseSemantics::RiscOperators *) {
    TINDLE_FORBID("overridden RegisterState::writeRegister() should never be called for AST, always use the non-virtual writeRegister that also takes additional parameters.");
}

// The numbering of major and minor depends on the architecture, so the mapping belongs to the
// ARM64, PPC32 and PPC64 classes below.
Travex::Absloc RegisterStateAST::convert(const RegisterDescriptor &) {
    TINDLE_FORBID("converting OMBER register to Travex register is platform specific, should not call this base class method.");
    return Travex::Absloc();
}

// Yields a variable for the register as seen at addr. It does not look into the results, so a
// value written earlier in the same instruction does not show up in a later read.
BaseSemantics::SValuePtr RegisterStateAST::readRegister(const RegisterDescriptor &reg,
                                                        Travex::Address addr) {
    Travex::Absloc loc = convert(reg);
    Travex::AbsRegion region(loc);
    return SValue::instance(VariableAST::create(Travex::Sollux::Variable(region, addr)));
}

// Here value must be an SValue of this domain, and writers must already hold the assignments of
// the instruction.
void RegisterStateAST::writeRegister(const RegisterDescriptor &reg,
                                     const BaseSemantics::SValuePtr &value, ResultMap &results,
                                     WriterMap &writers) {
    Travex::Absloc loc = convert(reg);
    // The lookup succeeds only if convert() produces the same location that the assignment's
    // output region has. A register for which there is no assignment is passed over silently.
    WriterMap::const_iterator found = writers.find(loc);
    if (found == writers.end())
        return;
    // A second write to the same location replaces the first tree, so the last one stands.
    results[found->second] = SValue::promote(value)->get_expression();
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Memory state
////////////////////////////////////////////////////////////////////////////////////////////////

MemoryStateASTPtr MemoryStateAST::instance(const BaseSemantics::SValuePtr &addrProtoval,
                                           const BaseSemantics::SValuePtr &valProtoval) {
    return MemoryStateASTPtr(new MemoryStateAST(addrProtoval, valProtoval));
}

// A null or foreign memory state fails the check here, before an overload specific to this class
// is called on it.
MemoryStateASTPtr MemoryStateAST::promote(const BaseSemantics::MemoryStatePtr &state) {
    MemoryStateASTPtr retval = boost::dynamic_pointer_cast<MemoryStateAST>(state);
    TINDLE_NOT_NULL(retval);
    return retval;
}

BaseSemantics::MemoryStatePtr MemoryStateAST::create(const BaseSemantics::SValuePtr &addrProtoval,
                                                     const BaseSemantics::SValuePtr &valProtoval) const {
    return instance(addrProtoval, valProtoval);
}

BaseSemantics::MemoryStatePtr MemoryStateAST::clone() const {
    TINDLE_NOT_IMPLEMENTED("MemoryState::clone() should not be called with Travex's SymEval policy");
}

void MemoryStateAST::clear() {
    TINDLE_NOT_IMPLEMENTED("MemoryState::clear() should not be called with Travex's SymEval policy");
}

// As with the register state, nothing is merged and the answer is true for all arguments.
bool MemoryStateAST::merge(const BaseSemantics::MemoryStatePtr &, BaseSemantics::RiscOperators *,
                           BaseSemantics::RiscOperators *) {
    return true;
}

// The default value is used for its number alone, which is taken as the width in bits. It must
// therefore be a constant, such as undefined_() makes; a tree of another kind breaks the
// precondition of get_number().
BaseSemantics::SValuePtr MemoryStateAST::readMemory(const BaseSemantics::SValuePtr &address,
                                                    const BaseSemantics::SValuePtr &dflt,
                                                    BaseSemantics::RiscOperators *,
                                                    BaseSemantics::RiscOperators *) {
    return readMemory(address, dflt->get_number());
}

// Without the two maps the write could not reach an assignment; StateAST::writeMemory() uses the
// overload that receives them.
void MemoryStateAST::writeMemory(const BaseSemantics::SValuePtr &, const BaseSemantics::SValuePtr &,
                                 BaseSemantics::RiscOperators *, BaseSemantics::RiscOperators *) {
    TINDLE_FORBID("overridden MemoryState::writeMemory() should never be called for AST, always use the non-virtual writeMemory that also takes additional parameters.");
}

// The result is a dereference node over the address tree, with the width stored in the operation.
// No memory contents are consulted, so an earlier write in the same instruction has no effect on
// it.
BaseSemantics::SValuePtr MemoryStateAST::readMemory(const BaseSemantics::SValuePtr &address,
                                                    std::size_t nbits) {
    AST::Ptr tree = SValue::promote(address)->get_expression();
    return SValue::instance(OmberAST::create(OMBEROperation(OMBEROperation::opDeref, nbits), tree,
                                             ConstantAST::create(1, 1)));
}

// Besides the value, this records where it goes: the address tree becomes part of the assignment's
// output region. The unnamed last parameter is the width, which does not enter the result.
void MemoryStateAST::writeMemory(const BaseSemantics::SValuePtr &addr,
                                 const BaseSemantics::SValuePtr &value, ResultMap &results,
                                 WriterMap &writers, std::size_t) {
    // An instruction without a memory assignment has no entry under this key, and its write is
    // dropped.
    WriterMap::const_iterator found = writers.find(memoryLocation());
    if (found == writers.end())
        return;
    const Travex::Assignment::Ptr assignment = found->second;
    // The address tree is part of the result map's order: the assignment leaves the map while
    // its tree changes and goes back in under its new place.
    ResultMap::iterator entry = results.find(assignment);
    // The search goes by the map's ordering, which could match a different assignment that ranks
    // equal. The second comparison makes sure that only the entry of this assignment is removed.
    if (entry != results.end() && entry->first == assignment)
        results.erase(entry);
    // From here on the assignment may rank elsewhere in the map. Changing it while it was still a
    // key would break the ordering on which later searches depend.
    assignment->out().setTree(SValue::promote(addr)->get_expression());
    // Inserts the assignment again, now ordered by its new address, together with the stored
    // value. This also creates the entry if there was none before.
    results[assignment] = SValue::promote(value)->get_expression();
}

////////////////////////////////////////////////////////////////////////////////////////////////
// State
////////////////////////////////////////////////////////////////////////////////////////////////

StateAST::StateAST(ResultMap &results, Travex::Address addr, Travex::Architecture arch,
                   const Travex::Brennac::Instruction &instruction,
                   const BaseSemantics::RegisterStatePtr &registers,
                   const BaseSemantics::MemoryStatePtr &memory)
    : BaseSemantics::State(registers, memory), results(results), arch(arch), addr(addr),
      instruction(instruction) {
    // Builds the index from location to assignment that the write methods search. It is filled
    // once, here, so assignments added to the results later are not found by writes.
    for (ResultMap::const_iterator i = results.begin(); i != results.end(); ++i) {
        const Travex::Assignment::Ptr &assignment = i->first;
        // The result map may hold assignments of several instructions; those at other addresses
        // must not receive this instruction's values.
        if (assignment->addr() != addr)
            continue;
        const Travex::AbsRegion &out = assignment->out();
        // Register outputs are filed under their own location and everything else under the single
        // memory key. If two assignments share a key, the later one in map order replaces the
        // earlier.
        if (out.containsOfType(Travex::Absloc::Register))
            writers[out.absloc()] = assignment;
        else
            writers[memoryLocation()] = assignment;
    }
}

StateASTPtr StateAST::instance(ResultMap &results, Travex::Address addr,
                               Travex::Architecture arch,
                               const Travex::Brennac::Instruction &instruction,
                               const BaseSemantics::RegisterStatePtr &registers,
                               const BaseSemantics::MemoryStatePtr &memory) {
    return StateASTPtr(new StateAST(results, addr, arch, instruction, registers, memory));
}

// The same null check as in the other promote() functions: a state of another type does not get
// past this point.
StateASTPtr StateAST::promote(const BaseSemantics::StatePtr &state) {
    StateASTPtr retval = boost::dynamic_pointer_cast<StateAST>(state);
    TINDLE_NOT_NULL(retval);
    return retval;
}

StateASTPtr StateAST::create(ResultMap &results, Travex::Address addr, Travex::Architecture arch,
                             const Travex::Brennac::Instruction &instruction,
                             const BaseSemantics::RegisterStatePtr &registers,
                             const BaseSemantics::MemoryStatePtr &memory) const {
    return instance(results, addr, arch, instruction, registers, memory);
}

// Supplies what the base interface lacks, the address of the instruction the state was built for.
// The default value and the operators have no influence on the variable returned.
BaseSemantics::SValuePtr StateAST::readRegister(const RegisterDescriptor &desc,
                                                const BaseSemantics::SValuePtr &,
                                                BaseSemantics::RiscOperators *) {
    // A descriptor of width 0 names no bits and has no register to convert to.
    TINDLE_REQUIRE(desc.is_valid());
    RegisterStateASTPtr registers = RegisterStateAST::promote(registerState());
    return registers->readRegister(desc, addr);
}

// Joins the value with the state's results and writers, so the register state needs no knowledge
// of the instruction.
void StateAST::writeRegister(const RegisterDescriptor &reg, const BaseSemantics::SValuePtr &value,
                             BaseSemantics::RiscOperators *) {
    TINDLE_REQUIRE(reg.is_valid());
    TINDLE_NOT_NULL(value);
    RegisterStateASTPtr registers = RegisterStateAST::promote(registerState());
    registers->writeRegister(reg, value, results, writers);
}

// The width comes from the last parameter, not from the default value, in contrast to the base
// overload of MemoryStateAST.
BaseSemantics::SValuePtr StateAST::readMemory(const BaseSemantics::SValuePtr &address,
                                              const BaseSemantics::SValuePtr &,
                                              BaseSemantics::RiscOperators *,
                                              BaseSemantics::RiscOperators *, std::size_t nbits) {
    TINDLE_NOT_NULL(address);
    MemoryStateASTPtr memory = MemoryStateAST::promote(memoryState());
    return memory->readMemory(address, nbits);
}

// The width is handed on, but the memory state does not apply it: the value's tree is stored as it
// is, without truncation.
void StateAST::writeMemory(const BaseSemantics::SValuePtr &addr,
                           const BaseSemantics::SValuePtr &value,
                           BaseSemantics::RiscOperators *, BaseSemantics::RiscOperators *,
                           std::size_t nbits) {
    TINDLE_NOT_NULL(addr);
    TINDLE_NOT_NULL(value);
    MemoryStateASTPtr memory = MemoryStateAST::promote(memoryState());
    memory->writeMemory(addr, value, results, writers, nbits);
}

// Takes the width from the value. For a result of an operation that is 64, the width that values
// made from trees report.
void StateAST::writeMemory(const BaseSemantics::SValuePtr &addr,
                           const BaseSemantics::SValuePtr &value,
                           BaseSemantics::RiscOperators *addrOps,
                           BaseSemantics::RiscOperators *valOps) {
    TINDLE_NOT_NULL(addr);
    TINDLE_NOT_NULL(value);
    writeMemory(addr, value, addrOps, valOps, value->get_width());
}

////////////////////////////////////////////////////////////////////////////////////////////////
// RISC operators
////////////////////////////////////////////////////////////////////////////////////////////////

RiscOperatorsAST::RiscOperatorsAST(const BaseSemantics::SValuePtr &protoval, SMTSolver *solver)
    : BaseSemantics::RiscOperators(protoval, solver) {
    (void)SValue::promote(protoval);
}

// The promotion is called for its check alone and its result is discarded. A state whose prototype
// value belongs to another domain is noticed here instead of in the first operator that promotes a
// value.
RiscOperatorsAST::RiscOperatorsAST(const BaseSemantics::StatePtr &state, SMTSolver *solver)
    : BaseSemantics::RiscOperators(state, solver) {
    (void)SValue::promote(state->protoval());
}

BaseSemantics::RiscOperatorsPtr RiscOperatorsAST::instance(const BaseSemantics::SValuePtr &protoval,
                                                           SMTSolver *solver) {
    return BaseSemantics::RiscOperatorsPtr(new RiscOperatorsAST(protoval, solver));
}

BaseSemantics::RiscOperatorsPtr RiscOperatorsAST::instance(const BaseSemantics::StatePtr &state,
                                                           SMTSolver *solver) {
    return BaseSemantics::RiscOperatorsPtr(new RiscOperatorsAST(state, solver));
}

BaseSemantics::RiscOperatorsPtr RiscOperatorsAST::create(const BaseSemantics::SValuePtr &protoval,
                                                         SMTSolver *solver) const {
    return instance(protoval, solver);
}

BaseSemantics::RiscOperatorsPtr RiscOperatorsAST::create(const BaseSemantics::StatePtr &state,
                                                         SMTSolver *solver) const {
    return instance(state, solver);
}

// Constants are made by the prototype value, which also cuts the number to nbits. The promotion
// checks that the prototype produced a value of this domain.
BaseSemantics::SValuePtr RiscOperatorsAST::number_(std::size_t nbits, std::uint64_t value) {
    return SValue::promote(protoval()->number_(nbits, value));
}

BaseSemantics::SValuePtr RiscOperatorsAST::boolean_(bool value) {
    return SValue::promote(protoval()->boolean_(value));
}

// Wraps the operand's tree in one new node and computes nothing. The width of the operand is not
// carried over; the new value reports 64 bits.
BaseSemantics::SValuePtr RiscOperatorsAST::createUnaryAST(OMBEROperation::Op op,
                                                          const BaseSemantics::SValuePtr &a) {
    AST::Ptr ta = SValue::promote(a)->get_expression();
    return SValue::instance(OmberAST::create(OMBEROperation(op), ta));
}

// Operand order is kept, first a and then b, which matters for subtraction-like, shift and
// division nodes. Neither equal widths nor constant operands are checked.
BaseSemantics::SValuePtr RiscOperatorsAST::createBinaryAST(OMBEROperation::Op op,
                                                           const BaseSemantics::SValuePtr &a,
                                                           const BaseSemantics::SValuePtr &b) {
    AST::Ptr ta = SValue::promote(a)->get_expression();
    AST::Ptr tb = SValue::promote(b)->get_expression();
    return SValue::instance(OmberAST::create(OMBEROperation(op), ta, tb));
}

// The size is stored in the operation, not in the returned value, which reports 64 bits like other
// trees. A caller that has no size to give passes 0, as ite() does.
BaseSemantics::SValuePtr RiscOperatorsAST::createTernaryAST(OMBEROperation::Op op,
                                                            const BaseSemantics::SValuePtr &a,
                                                            const BaseSemantics::SValuePtr &b,
                                                            const BaseSemantics::SValuePtr &c,
                                                            std::uint64_t size) {
    AST::Ptr ta = SValue::promote(a)->get_expression();
    AST::Ptr tb = SValue::promote(b)->get_expression();
    AST::Ptr tc = SValue::promote(c)->get_expression();
    return SValue::instance(OmberAST::create(OMBEROperation(op, size), ta, tb, tc));
}

BaseSemantics::SValuePtr RiscOperatorsAST::and_(const BaseSemantics::SValuePtr &a,
                                                const BaseSemantics::SValuePtr &b) {
    return createBinaryAST(OMBEROperation::opAnd, a, b);
}

BaseSemantics::SValuePtr RiscOperatorsAST::or_(const BaseSemantics::SValuePtr &a,
                                               const BaseSemantics::SValuePtr &b) {
    return createBinaryAST(OMBEROperation::opOr, a, b);
}

BaseSemantics::SValuePtr RiscOperatorsAST::xor_(const BaseSemantics::SValuePtr &a,
                                                const BaseSemantics::SValuePtr &b) {
    return createBinaryAST(OMBEROperation::opXor, a, b);
}

BaseSemantics::SValuePtr RiscOperatorsAST::invert(const BaseSemantics::SValuePtr &a) {
    return createUnaryAST(OMBEROperation::opInvert, a);
}

// The range is half open: extract(a, 8, 16) takes bits 8 to 15, with operands a, 8 and 16 and a
// size of 8 in the operation.
BaseSemantics::SValuePtr RiscOperatorsAST::extract(const BaseSemantics::SValuePtr &a,
                                                   std::size_t begin, std::size_t end) {
    // The bounds are not checked: the size wraps when end is below begin.
    std::uint64_t size = std::uint64_t(end) - std::uint64_t(begin);
    return createTernaryAST(OMBEROperation::opExtract, a, SValue::instance(64, begin),
                            SValue::instance(64, end), size);
}

// Both operands go in as they are, with no width attached; a reader of the tree has to derive the
// position of the second part from the operands themselves.
BaseSemantics::SValuePtr RiscOperatorsAST::concat(const BaseSemantics::SValuePtr &a,
                                                  const BaseSemantics::SValuePtr &b) {
    return createBinaryAST(OMBEROperation::opConcat, a, b);
}

BaseSemantics::SValuePtr RiscOperatorsAST::leastSignificantSetBit(const BaseSemantics::SValuePtr &a) {
    return createUnaryAST(OMBEROperation::opLSB, a);
}

BaseSemantics::SValuePtr RiscOperatorsAST::mostSignificantSetBit(const BaseSemantics::SValuePtr &a) {
    return createUnaryAST(OMBEROperation::opMSB, a);
}

// The amount is a tree like the value and may be symbolic. It is not reduced modulo a width here,
// and the same holds for the other rotation and the shifts.
BaseSemantics::SValuePtr RiscOperatorsAST::rotateLeft(const BaseSemantics::SValuePtr &a,
                                                      const BaseSemantics::SValuePtr &amount) {
    return createBinaryAST(OMBEROperation::opRotL, a, amount);
}

BaseSemantics::SValuePtr RiscOperatorsAST::rotateRight(const BaseSemantics::SValuePtr &a,
                                                       const BaseSemantics::SValuePtr &amount) {
    return createBinaryAST(OMBEROperation::opRotR, a, amount);
}

BaseSemantics::SValuePtr RiscOperatorsAST::shiftLeft(const BaseSemantics::SValuePtr &a,
                                                     const BaseSemantics::SValuePtr &amount) {
    return createBinaryAST(OMBEROperation::opShl, a, amount);
}

BaseSemantics::SValuePtr RiscOperatorsAST::shiftRight(const BaseSemantics::SValuePtr &a,
                                                      const BaseSemantics::SValuePtr &amount) {
    return createBinaryAST(OMBEROperation::opShr, a, amount);
}

// Differs from shiftRight() only in the operation code, so the choice between copying the sign and
// filling with zeros is left to whoever interprets the node.
BaseSemantics::SValuePtr RiscOperatorsAST::shiftRightArithmetic(const BaseSemantics::SValuePtr &a,
                                                                const BaseSemantics::SValuePtr &amount) {
    return createBinaryAST(OMBEROperation::opShrA, a, amount);
}

// The value reports 64 bits even though it stands for a condition, whereas a constant from
// boolean_() reports 1.
BaseSemantics::SValuePtr RiscOperatorsAST::equalToZero(const BaseSemantics::SValuePtr &a) {
    return createUnaryAST(OMBEROperation::opEqZero, a);
}

// The selector is the first operand, followed by the value for true and the value for false. Both
// branches are kept in the tree, even if the selector is a constant.
BaseSemantics::SValuePtr RiscOperatorsAST::ite(const BaseSemantics::SValuePtr &selector,
                                               const BaseSemantics::SValuePtr &a,
                                               const BaseSemantics::SValuePtr &b) {
    return createTernaryAST(OMBEROperation::opIf, selector, a, b, 0);
}

// The target width travels as a second operand, a 64-bit constant: signExtend(a, 32) has the
// operands a and 32. The returned value still reports 64 bits, not nbits.
BaseSemantics::SValuePtr RiscOperatorsAST::signExtend(const BaseSemantics::SValuePtr &a,
                                                      std::size_t nbits) {
    return createBinaryAST(OMBEROperation::opSignExtend, a, SValue::instance(64, nbits));
}

BaseSemantics::SValuePtr RiscOperatorsAST::add(const BaseSemantics::SValuePtr &a,
                                               const BaseSemantics::SValuePtr &b) {
    return createBinaryAST(OMBEROperation::opAdd, a, b);
}

// Tells by a borrow whether a is below b as unsigned numbers. With w = 8, a = 3 and b = 5,
// bOverNotA is 0x04, agree is 0xF9 and the difference 0xFE, so borrows is 0xFC and its bit 7 says
// yes. With a = 5 and b = 3, borrows is 0x02 and bit 7 says no.
BaseSemantics::SValuePtr RiscOperatorsAST::isUnsignedLessThan(const BaseSemantics::SValuePtr &a,
                                                              const BaseSemantics::SValuePtr &b) {
    // The operator base reads the borrow as the top bit of a difference one bit wider than the
    // operands, but a tree records no widths and every value an operation makes reports 64
    // bits: for 64-bit operands that top bit is bit 63, the sign of their difference, wrong
    // once they lie 2^63 or more apart. The borrow out of bit w - 1 needs no bit above it:
    // it is set where b has a 1 over a 0 of a, or where the bits agree and the difference
    // borrowed into them.
    const std::size_t w = std::max(a->get_width(), b->get_width());
    BaseSemantics::SValuePtr notA = invert(a);
    // Where a has 0 and b has 1, the subtraction borrows whatever comes from below. Where a has 1
    // and b has 0 it does not, and neither term sets that bit.
    BaseSemantics::SValuePtr bOverNotA = and_(notA, b);
    BaseSemantics::SValuePtr differ = xor_(a, b);
    BaseSemantics::SValuePtr agree = invert(differ);
    // The difference may wrap around; its lower w bits are still right, and no bit above them is
    // used.
    BaseSemantics::SValuePtr difference = subtract(a, b);
    // Where the operand bits agree they cancel, so the difference bit is the incoming borrow
    // itself, which then passes on to the next bit.
    BaseSemantics::SValuePtr borrowedInto = and_(agree, difference);
    BaseSemantics::SValuePtr borrows = or_(bOverNotA, borrowedInto);
    // Only bit w - 1 is read, so ones that the inversions set above the width do no harm. The
    // width must be at least 1, or w - 1 would wrap.
    return extract(borrows, w - 1, w);
}

// Returns the w-bit sum of a, b and the carry c, and puts into carries the carry out of each bit.
// For w = 8, a = 0xFF, b = 1 and c = 0, the sum is 0x100: the result is 0 and carries is 0xFF,
// since every position carries.
BaseSemantics::SValuePtr RiscOperatorsAST::addWithCarries(const BaseSemantics::SValuePtr &a,
                                                          const BaseSemantics::SValuePtr &b,
                                                          const BaseSemantics::SValuePtr &c,
                                                          BaseSemantics::SValuePtr &carries) {
    // One bit more than each operand, so that the sum keeps the carry out of the top bit.
    const std::size_t w = a->get_width();
    BaseSemantics::SValuePtr aa = unsignedExtend(a, w + 1);
    BaseSemantics::SValuePtr bb = unsignedExtend(b, b->get_width() + 1);
    // The incoming carry is added to b first; the order of the two additions does not affect the
    // sum.
    BaseSemantics::SValuePtr partial = createBinaryAST(OMBEROperation::opAdd, bb, c);
    BaseSemantics::SValuePtr sum = createBinaryAST(OMBEROperation::opAdd, aa, partial);
    // Bit i of a ^ b ^ sum is the carry into bit i.
    BaseSemantics::SValuePtr x1 = createBinaryAST(OMBEROperation::opXor, bb, sum);
    BaseSemantics::SValuePtr x2 = createBinaryAST(OMBEROperation::opXor, aa, x1);
    // Dropping bit 0 turns carries into a bit into carries out of the one below: bit i of the
    // output belongs to position i, and bit w - 1 is the carry out of the whole sum. In the
    // example x2 is 0x1FE, which gives 0xFF.
    carries = extract(x2, 1, w + 1);
    // Cuts off the extra bit again, whose information is by now in carries.
    return extract(sum, 0, w);
}

BaseSemantics::SValuePtr RiscOperatorsAST::negate(const BaseSemantics::SValuePtr &a) {
    return createUnaryAST(OMBEROperation::opNegate, a);
}

// The divisor is not tested for zero, in this and the other three division and modulo operators;
// they only build a node.
BaseSemantics::SValuePtr RiscOperatorsAST::signedDivide(const BaseSemantics::SValuePtr &a,
                                                        const BaseSemantics::SValuePtr &b) {
    return createBinaryAST(OMBEROperation::opSDiv, a, b);
}

BaseSemantics::SValuePtr RiscOperatorsAST::signedModulo(const BaseSemantics::SValuePtr &a,
                                                        const BaseSemantics::SValuePtr &b) {
    return createBinaryAST(OMBEROperation::opSMod, a, b);
}

// Makes no statement about the width of the product: the node has no size, and the operands are
// not extended beforehand.
BaseSemantics::SValuePtr RiscOperatorsAST::signedMultiply(const BaseSemantics::SValuePtr &a,
                                                          const BaseSemantics::SValuePtr &b) {
    return createBinaryAST(OMBEROperation::opSMult, a, b);
}

BaseSemantics::SValuePtr RiscOperatorsAST::unsignedDivide(const BaseSemantics::SValuePtr &a,
                                                          const BaseSemantics::SValuePtr &b) {
    return createBinaryAST(OMBEROperation::opUDiv, a, b);
}

BaseSemantics::SValuePtr RiscOperatorsAST::unsignedModulo(const BaseSemantics::SValuePtr &a,
                                                          const BaseSemantics::SValuePtr &b) {
    return createBinaryAST(OMBEROperation::opUMod, a, b);
}

BaseSemantics::SValuePtr RiscOperatorsAST::unsignedMultiply(const BaseSemantics::SValuePtr &a,
                                                            const BaseSemantics::SValuePtr &b) {
    return createBinaryAST(OMBEROperation::opUMult, a, b);
}

// The segment register and the condition are not used. The operators pass themselves on for both
// address and value, and the default goes along for the state to interpret.
BaseSemantics::SValuePtr RiscOperatorsAST::readMemory(const RegisterDescriptor &,
                                                      const BaseSemantics::SValuePtr &address,
                                                      const BaseSemantics::SValuePtr &dflt,
                                                      const BaseSemantics::SValuePtr &) {
    return currentState()->readMemory(address, dflt, this, this);
}

// Address and value go to the state, which looks for the instruction's memory assignment. As in
// readMemory(), segment register and condition do not enter the tree.
void RiscOperatorsAST::writeMemory(const RegisterDescriptor &,
                                   const BaseSemantics::SValuePtr &address,
                                   const BaseSemantics::SValuePtr &value,
                                   const BaseSemantics::SValuePtr &) {
    currentState()->writeMemory(address, value, this, this);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Conversion of descriptors to abstract locations
////////////////////////////////////////////////////////////////////////////////////////////////

namespace {

// The location of the register n places after the first one of its family; each family of
// register constants is numbered consecutively.
Travex::Absloc familyMember(Travex::MachRegister first, std::uint32_t n) {
    // For example n = 3 from the first general register gives the fourth. The result is not
    // checked against the end of the family, so n must be a valid index.
    return Travex::Absloc(Travex::MachRegister(first.val() + static_cast<std::int32_t>(n)));
}

// The registers that the PowerPC descriptors name, for one of the two register widths.
struct PowerpcRegisters {
    // r0, fpr0, cr0 and cr0l are the first members of families and serve as bases for
    // familyMember(); the other fields are single registers. The tables below are filled by
    // position, so a change in the order of fields must be made in both of them too.
    Travex::MachRegister r0, fpr0, cr, cr0, cr0l, xer, lr, ctr, dsisr, dar, dec, msr, pc, pvr;
};

const PowerpcRegisters ppc32Registers = {
    Travex::ppc32::r0,  Travex::ppc32::fpr0,  Travex::ppc32::cr,  Travex::ppc32::cr0,
    Travex::ppc32::cr0l, Travex::ppc32::xer,  Travex::ppc32::lr,  Travex::ppc32::ctr,
    Travex::ppc32::dsisr, Travex::ppc32::dar, Travex::ppc32::dec, Travex::ppc32::msr,
    Travex::ppc32::pc,  Travex::ppc32::pvr};

const PowerpcRegisters ppc64Registers = {
    Travex::ppc64::r0,  Travex::ppc64::fpr0,  Travex::ppc64::cr,  Travex::ppc64::cr0,
    Travex::ppc64::cr0l, Travex::ppc64::xer,  Travex::ppc64::lr,  Travex::ppc64::ctr,
    Travex::ppc64::dsisr, Travex::ppc64::dar, Travex::ppc64::dec, Travex::ppc64::msr,
    Travex::ppc64::pc,  Travex::ppc64::pvr};

// One mapping for both widths; only the table r differs. The minor number selects general,
// floating-point and special registers, while the condition register is divided up by width and
// offset. The descriptor's width plays no part outside the condition register.
Travex::Absloc convertPowerpc(const RegisterDescriptor &reg, const PowerpcRegisters &r) {
    switch (reg.get_major()) {
    case powerpc_regclass_gpr:
        return familyMember(r.r0, reg.get_minor());
    case powerpc_regclass_fpr:
        return familyMember(r.fpr0, reg.get_minor());
    case powerpc_regclass_cr:
        // The dictionary describes the condition register at three sizes in one area. The width
        // tells which is meant: the whole register, a 4-bit field or a single bit.
        switch (reg.get_nbits()) {
        case 32:
            return Travex::Absloc(r.cr);
        case 4:
            // The field that holds the bits.
            return familyMember(r.cr0, reg.get_offset() / 4);
        case 1:
            // Bits are numbered through the whole register: offset 9 is the tenth bit location,
            // which the dictionary calls "cr2*4+gt". The field at offset 8 has the index 8 / 4 =
            // 2.
            return familyMember(r.cr0l, reg.get_offset());
        default:
            // A string literal is never null, so its negation is false and the assertion fires
            // with the text as its message. Under NDEBUG control goes on to the default location
            // at the end.
            assert(!"bad cr register size");
        }
        break;
    case powerpc_regclass_fpscr:
        assert(!"not implemented register class fpscr");
        break;
    case powerpc_regclass_spr:
        // The case labels are the area numbers that buildPowerpc() gives to the named special
        // registers; names beyond these six have no location here.
        switch (reg.get_minor()) {
        case 1:
            return Travex::Absloc(r.xer);
        case 8:
            return Travex::Absloc(r.lr);
        case 9:
            return Travex::Absloc(r.ctr);
        case 18:
            return Travex::Absloc(r.dsisr);
        case 19:
            return Travex::Absloc(r.dar);
        case 22:
            return Travex::Absloc(r.dec);
        default:
            assert(!"not implemented special register");
        }
        break;
    case powerpc_regclass_tbr:
        assert(!"not implemented regclass tbr");
        break;
    case powerpc_regclass_msr:
        return Travex::Absloc(r.msr);
    case powerpc_regclass_sr:
        assert(!"not implemented regclass sr");
        break;
    case powerpc_regclass_iar:
        // The instruction address register of the dictionary corresponds to the program counter of
        // the location side.
        return Travex::Absloc(r.pc);
    case powerpc_regclass_pvr:
        return Travex::Absloc(r.pvr);
    default:
        TINDLE_FORBID("Unexpected register major type.");
    }
    return Travex::Absloc();
}

} // namespace

// Width picks the register name within an area: {0,5,0,32} becomes w5 and {0,5,0,64} becomes x5.
// The flags are told apart by offset instead, because they share one area.
Travex::Absloc RegisterStateASTARM64::convert(const RegisterDescriptor &reg) {
    namespace a64 = Travex::aarch64;
    switch (reg.get_major()) {
    case armv8_regclass_gpr:
        // Number 31 is the zero register, not the stack pointer, which has its own class. It needs
        // a case of its own because the dictionary and the families cover only 0 to 30.
        if (reg.get_minor() == 31)
            return Travex::Absloc(reg.get_nbits() == 32 ? a64::wzr : a64::xzr);
        // Widths other than 32 take the 64-bit name.
        return familyMember(reg.get_nbits() == 32 ? a64::w0 : a64::x0, reg.get_minor());
    case armv8_regclass_simd_fpr:
        // Each width has its own family, and only the 64-bit case looks at the offset: {1,3,0,64}
        // is d3 and {1,3,64,64} is hq3.
        switch (reg.get_nbits()) {
        case 8:
            return familyMember(a64::b0, reg.get_minor());
        case 16:
            return familyMember(a64::h0, reg.get_minor());
        case 32:
            return familyMember(a64::s0, reg.get_minor());
        case 64:
            // The upper half of a vector register has a name of its own.
            return familyMember(reg.get_offset() == 64 ? a64::hq0 : a64::d0, reg.get_minor());
        case 128:
            return familyMember(a64::q0, reg.get_minor());
        default:
            assert(!"invalid size of RegisterDescriptor!");
        }
        break;
    case armv8_regclass_pstate:
        // The offset alone decides and the width is not looked at. The full register "pstate" has
        // offset 0 and so falls into the default branch.
        switch (reg.get_offset()) {
        case 28:
            return Travex::Absloc(a64::v);
        case 29:
            return Travex::Absloc(a64::c);
        case 30:
            return Travex::Absloc(a64::z);
        case 31:
            return Travex::Absloc(a64::n);
        default:
            TINDLE_FORBID("No part of the PSTATE register other than NZCV should be used.");
        }
        break;
    case armv8_regclass_pc:
        return Travex::Absloc(a64::pc);
    case armv8_regclass_sp:
        // Both names lie in area 0 of the class, so the width is the only difference between them.
        return Travex::Absloc(reg.get_nbits() == 32 ? a64::wsp : a64::sp);
    default:
        TINDLE_FORBID("Unexpected register major type.");
    }
    return Travex::Absloc();
}

// Uses the same mapping as the 64-bit class, with the locations of the 32-bit register set.
Travex::Absloc RegisterStateASTPPC32::convert(const RegisterDescriptor &reg) {
    return convertPowerpc(reg, ppc32Registers);
}

// The descriptors may be the same as for 32 bits, since the mapping of general registers ignores
// their width; the table supplies the 64-bit names.
Travex::Absloc RegisterStateASTPPC64::convert(const RegisterDescriptor &reg) {
    return convertPowerpc(reg, ppc64Registers);
}

} // namespace SymEvalSemantics
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber
