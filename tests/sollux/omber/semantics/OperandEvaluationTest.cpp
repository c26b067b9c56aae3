// Operand evaluation of the dispatcher base over hand-built IR and the recording concrete
// domain: effective addresses, reads and writes of register, memory and immediate operands,
// indirect registers, and the width rules between them.
#include "ToyDispatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Toy;
using namespace QvAsmBuild;
using BaseSemantics::Exception;

namespace {

// One recorded domain call per entry: the operation's name followed by its arguments, with plain
// counts in decimal and values in hex with their width in brackets, as in "add 0x100[64] 0x8[64]".
// Comparing whole lists fixes the order of the calls as well as which calls are made.
typedef std::vector<std::string> Calls;
typedef std::unique_ptr<QvAsmExpression> Expr;

// An expression kind that the dispatcher does not evaluate.
class Unknown : public QvAsmExpression {
public:
    Unknown() : QvAsmExpression(QvAsmIntegerType::instance(32)) {}
    // The dispatcher puts this name in the message it dies with, and ReadPreconditions matches on
    // it, so the two strings have to change together.
    std::string class_name() const override { return "UnknownTestExpression"; }
};

// A binary operation that the dispatcher does not evaluate.
class Rotate : public QvAsmBinaryExpression {
public:
    Rotate(QvAsmExpression *lhs, QvAsmExpression *rhs) : QvAsmBinaryExpression(lhs, rhs, nullptr) {}
    std::string class_name() const override { return "RotateTestExpression"; }
};

class OperandTest : public ::testing::Test {
protected:
    // Has to stay declared before dispatcher: members are initialised in declaration order, and
    // the dispatcher's initialiser already uses ops.
    OperatorsPtr ops = Operators::instance();
    // The 64 is the address width. It is what a width of 0 falls back to in the tests below, and
    // memory addresses of another width are refused. Tests that need other addresses build a
    // second dispatcher over the same ops with width 0.
    ToyDispatcherPtr dispatcher = ToyDispatcher::instance(ops, 64);

    // Gives @p reg a value and forgets the calls that took.
    void set(const RegisterDescriptor &reg, std::uint64_t value) {
        // Goes straight to the domain at the register's own width, bypassing the dispatcher under
        // test. Without the forget() that follows, these set-up calls would head every expected
        // call list.
        ops->writeRegister(reg, ops->number_(reg.get_nbits(), value));
        ops->forget();
    }
    // Stores under the default descriptor, which stands for no segment, and with a true condition.
    // As in set(), the log is cleared afterwards while the stored cell stays.
    void setMemory(std::uint64_t address, std::size_t nbits, std::uint64_t value) {
        ops->writeMemory(RegisterDescriptor(), ops->number_(64, address),
                         ops->number_(nbits, value), ops->boolean_(true));
        ops->forget();
    }
    // Gives the printed form that the expected strings use: a number such as "0x108[64]", or
    // "undefined[16]" and "bottom[64]" for values that are not concrete.
    static std::string text(const SValuePtr &v) {
        std::ostringstream out;
        out << *v;
        return out.str();
    }
};

////////////////////////////////////////////////////////////////////////////////////////////////
// Effective addresses
////////////////////////////////////////////////////////////////////////////////////////////////

struct AddressCase {
    // Becomes the last part of the test's name through the generator at the end of the
    // instantiation, so googletest needs it to be unique within the suite and alphanumeric.
    const char *name;
    // A function rather than a node, because case tables are built when tests are registered and
    // are shared as const parameters. Each run builds its own tree and can own it.
    std::function<QvAsmExpression *()> build;
    // Width asked of effectiveAddress(); 0 selects the dispatcher's own 64.
    std::size_t nbits;
    Calls calls;       // after the registers were set
    const char *value; // the result as the domain prints it
};

// The fixture is constructed anew for each case, so the cases depend only on the registers that
// the test body sets and not on their order.
class EffectiveAddress : public OperandTest, public ::testing::WithParamInterface<AddressCase> {};

// Checks two things per case: the exact calls, which show where a value is widened or cut, and the
// final value. A result that is right by way of a different sequence still fails.
TEST_P(EffectiveAddress, ComputesAndFitsTheAddress) {
    const AddressCase &c = GetParam();
    set(x(1), 0x100);
    set(w(2), 0x80000000);
    set(x(3), 0x1122334455667788);
    set(r(0), 3);
    Expr e(c.build());
    // The last set() has emptied the log, so ops->calls holds just what this call causes.
    SValuePtr addr = dispatcher->effectiveAddress(e.get(), c.nbits);
    EXPECT_EQ(c.calls, ops->calls);
    EXPECT_EQ(std::string(c.value), text(addr));
}

// Reading a register takes two entries, because the undefined default is made first and then
// handed to readRegister. Fitting to the address width shows as signExtend when widening, as
// extract from bit 0 when narrowing, and as nothing when the widths agree. In
// AddendsFittedBeforeTheSum the 8-bit 0xff becomes -1, and -1 + 0x100 is 0xff. In ScaledIndex r0
// holds 3, so 3 * 8 gives 0x18 in 128 bits, which is cut to 64 and added to 0x100.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, EffectiveAddress,
    ::testing::Values(
        // Register plus a constant of the full width: no extension or truncation.
        AddressCase{"RegisterPlusEight",
                    [] { return mem(add(reg(x(1)), integer(8, 64)), 64); },
                    64,
                    {"undefined_ 64", "readRegister 64 undefined[64]", "number_ 64 8",
                     "add 0x100[64] 0x8[64]"},
                    "0x108[64]"},
        AddressCase{"NarrowConstantIsSignExtended",
                    [] { return integer(0xfffffff0, 32); },
                    64,
                    {"number_ 32 4294967280", "signExtend 0xfffffff0[32] 64"},
                    "0xfffffffffffffff0[64]"},
        AddressCase{"WideRegisterIsCut",
                    [] { return reg(x(3)); },
                    32,
                    {"undefined_ 64", "readRegister 64 undefined[64]",
                     "extract 0x1122334455667788[64] 0 32"},
                    "0x55667788[32]"},
        AddressCase{
            "WidthZeroMeansTheDispatchers",
            [] { return reg(w(2)); },
            0,
            {"undefined_ 32", "readRegister 32 undefined[32]", "signExtend 0x80000000[32] 64"},
            "0xffffffff80000000[64]"},
        // Each addend is brought to the width before the sum, the left one first; so is the
        // double-width product.
        AddressCase{"AddendsFittedBeforeTheSum",
                    [] { return add(integer(0xff, 8), reg(x(1))); },
                    64,
                    {"number_ 8 255", "signExtend 0xff[8] 64", "undefined_ 64",
                     "readRegister 64 undefined[64]", "add 0xffffffffffffffff[64] 0x100[64]"},
                    "0xff[64]"},
        AddressCase{"ScaledIndex",
                    [] { return mem(add(reg(x(1)), multiply(reg(r(0)), integer(8, 64))), 64); },
                    64,
                    {"undefined_ 64", "readRegister 64 undefined[64]", "undefined_ 64",
                     "readRegister 64 undefined[64]", "number_ 64 8",
                     "unsignedMultiply 0x3[64] 0x8[64]", "extract 0x18[128] 0 64",
                     "add 0x100[64] 0x18[64]"},
                    "0x118[64]"},
        // An indirect register's address is its base register, read as it stands.
        AddressCase{"IndirectRegisterReadsItsBase",
                    [] {
                        // The offset register r0 holds 3 here, which would choose another register
                        // for an ordinary read. The expected calls contain no read of r0, so
                        // stride, index and modulus play no part in the address.
                        return new QvAsmIndirectRegisterExpression(
                            x(1), RegisterDescriptor(0, 1, 0, 0), r(0), 0, 8);
                    },
                    64,
                    {"undefined_ 64", "readRegister 64 undefined[64]"},
                    "0x100[64]"}),
    [](const ::testing::TestParamInfo<AddressCase> &info) { return info.param.name; });

// An unsupported kind and a null expression end alike, in the check that a result was produced.
// EXPECT_DEATH runs its statement in a child process, so these calls leave the domain and its log
// in this process as they were.
TEST_F(OperandTest, AddressesOfOtherKindsAreViolatedPreconditions) {
    // A shift is something read() evaluates, as the ShiftLeft case shows, but it is not accepted
    // as an address on its own.
    Expr shifted(new QvAsmBinaryLsl(reg(x(1)), integer(2, 8)));
    EXPECT_DEATH(dispatcher->effectiveAddress(shifted.get(), 64), "null pointer: retval");
    Expr unknown(new Unknown);
    EXPECT_DEATH(dispatcher->effectiveAddress(unknown.get(), 64), "null pointer: retval");
    EXPECT_DEATH(dispatcher->effectiveAddress(nullptr, 64), "null pointer: retval");
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Reads
////////////////////////////////////////////////////////////////////////////////////////////////

struct ReadCase {
    const char *name;
    std::function<QvAsmExpression *()> build;
    // Width asked of read(); 0 takes the width from the expression's type.
    std::size_t valueBits;
    // Width for addresses inside the operand; 0 takes the dispatcher's.
    std::size_t addrBits;
    Calls calls;
    const char *value;
};

class Read : public OperandTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Read, GivesTheOperandsValueAtTheAskedWidth) {
    const ReadCase &c = GetParam();
    set(x(1), 0x100);
    set(h(4), 0x8001);
    set(b(5), 0x80);
    set(w(6), 0xfffffff0);
    set(x(7), 3);
    // Only 0x108 is filled, which is x1 + 8 in the Memory case. Cell 0x100 has to stay empty,
    // since MemoryDefault and ProductOfMemoryUsesTheDispatchersAddressWidth expect an undefined
    // value from it.
    setMemory(0x108, 64, 0xabcdef);
    Expr e(c.build());
    SValuePtr value = dispatcher->read(e.get(), c.valueBits, c.addrBits);
    EXPECT_EQ(c.calls, ops->calls);
    EXPECT_EQ(std::string(c.value), text(value));
}

// Unlike an address, a finished value is fitted with unsignedExtend in both directions: 0x8001
// widens to 0x00008001, and 0xfffffff0 cut to 8 bits is 0xf0. Addends are sign-extended even when
// the width already fits, so signExtend from 32 to 32 bits appears in the log. In
// SumOfNarrowAndWide 0xffffff80 + 0xfffffff0 carries out of 32 bits and leaves 0xffffff70.
// ShiftLeft loses the top bit of 0x8001 and gives 0x10, while the arithmetic right shift copies it
// down and gives 0xf800.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, Read,
    ::testing::Values(
        ReadCase{"RegisterAtItsWidth",
                 [] { return reg(x(1)); },
                 64,
                 0,
                 {"undefined_ 64", "readRegister 64 undefined[64]"},
                 "0x100[64]"},
        // A narrow register is widened without its sign.
        ReadCase{"NarrowRegisterZeroExtended",
                 [] { return reg(h(4)); },
                 32,
                 0,
                 {"undefined_ 16", "readRegister 16 undefined[16]", "unsignedExtend 0x8001[16] 32"},
                 "0x8001[32]"},
        ReadCase{
            "WideRegisterTruncated",
            [] { return reg(w(6)); },
            8,
            0,
            {"undefined_ 32", "readRegister 32 undefined[32]", "unsignedExtend 0xfffffff0[32] 8"},
            "0xf0[8]"},
        ReadCase{"WidthZeroMeansTheTypes",
                 [] { return reg(h(4)); },
                 0,
                 0,
                 {"undefined_ 16", "readRegister 16 undefined[16]"},
                 "0x8001[16]"},
        // Constants are taken as signed numbers at the asked width.
        ReadCase{"ConstantSignExtended",
                 [] { return integer(0xff, 8); },
                 32,
                 0,
                 {"number_ 32 18446744073709551615"},
                 "0xffffffff[32]"},
        ReadCase{"PositiveConstant",
                 [] { return integer(0x7f, 8); },
                 64,
                 0,
                 {"number_ 64 127"},
                 "0x7f[64]"},
        ReadCase{"ConstantAtItsOwnWidth",
                 [] { return integer(0x1234, 16); },
                 0,
                 0,
                 {"number_ 16 4660"},
                 "0x1234[16]"},
        ReadCase{"Memory",
                 [] { return mem(add(reg(x(1)), integer(8, 64)), 64); },
                 64,
                 0,
                 {"undefined_ 64", "readRegister 64 undefined[64]", "number_ 64 8",
                  "add 0x100[64] 0x8[64]", "undefined_ 64", "boolean_ 1",
                  "readMemory 0x108[64] undefined[64] 0x1[1]"},
                 "0xabcdef[64]"},
        // Memory that holds nothing answers the undefined default of the value's width.
        ReadCase{"MemoryDefault",
                 [] { return mem(reg(x(1)), 16); },
                 0,
                 0,
                 {"undefined_ 64", "readRegister 64 undefined[64]", "undefined_ 16", "boolean_ 1",
                  "readMemory 0x100[64] undefined[16] 0x1[1]"},
                 "undefined[16]"},
        // Addends are sign-extended to the wider one's width, the right one read first.
        ReadCase{"SumOfNarrowAndWide",
                 [] { return add(reg(b(5)), reg(w(6))); },
                 32,
                 0,
                 {"undefined_ 32", "readRegister 32 undefined[32]", "signExtend 0xfffffff0[32] 32",
                  "undefined_ 8", "readRegister 8 undefined[8]", "signExtend 0x80[8] 32",
                  "add 0xffffff80[32] 0xfffffff0[32]"},
                 "0xffffff70[32]"},
        ReadCase{"SumWidenedAfterwards",
                 [] { return add(reg(b(5)), integer(1, 8)); },
                 16,
                 0,
                 {"number_ 8 1", "signExtend 0x1[8] 8", "undefined_ 8",
                  "readRegister 8 undefined[8]", "signExtend 0x80[8] 8", "add 0x80[8] 0x1[8]",
                  "unsignedExtend 0x81[8] 16"},
                 "0x81[16]"},
        // Products and shifts read the right operand first, at the operands' own widths.
        ReadCase{"Product",
                 [] { return multiply(reg(x(1)), reg(x(7))); },
                 64,
                 0,
                 {"undefined_ 64", "readRegister 64 undefined[64]", "undefined_ 64",
                  "readRegister 64 undefined[64]", "unsignedMultiply 0x100[64] 0x3[64]",
                  "unsignedExtend 0x300[128] 64"},
                 "0x300[64]"},
        ReadCase{"ShiftLeft",
                 [] { return new QvAsmBinaryLsl(reg(h(4)), integer(4, 8)); },
                 16,
                 0,
                 {"number_ 8 4", "undefined_ 16", "readRegister 16 undefined[16]",
                  "shiftLeft 0x8001[16] 0x4[8]"},
                 "0x10[16]"},
        ReadCase{"ShiftRightArithmetic",
                 [] { return new QvAsmBinaryAsr(reg(h(4)), integer(4, 8)); },
                 16,
                 0,
                 {"number_ 8 4", "undefined_ 16", "readRegister 16 undefined[16]",
                  "shiftRightArithmetic 0x8001[16] 0x4[8]"},
                 "0xf800[16]"},
        ReadCase{"ShiftRight",
                 [] { return new QvAsmBinaryLsr(reg(h(4)), integer(4, 8)); },
                 32,
                 0,
                 {"number_ 8 4", "undefined_ 16", "readRegister 16 undefined[16]",
                  "shiftRight 0x8001[16] 0x4[8]", "unsignedExtend 0x800[16] 32"},
                 "0x800[32]"},
        // Inside a product the address width is the dispatcher's, whatever the caller gave.
        ReadCase{"ProductOfMemoryUsesTheDispatchersAddressWidth",
                 [] { return multiply(mem(reg(x(1)), 64), integer(2, 64)); },
                 64,
                 32,
                 {"number_ 64 2", "undefined_ 64", "readRegister 64 undefined[64]", "undefined_ 64",
                  "boolean_ 1", "readMemory 0x100[64] undefined[64] 0x1[1]",
                  "unsignedMultiply undefined[64] 0x2[64]", "bottom_ 128",
                  "unsignedExtend bottom[128] 64"},
                 "bottom[64]"}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

// The counterpart of the product case above: for a sum, the 32 given to read() reaches the memory
// operand, so x1 is cut from 64 to 32 bits before readMemory. Nothing is stored at 0x100, so the
// read gives undefined, its extension gives bottom, and the sum with 1 stays bottom.
TEST_F(OperandTest, AddendsAreReadWithTheCallersAddressWidth) {
    // Width 0 turns off the check on address widths. The fixture's 64-bit dispatcher would refuse
    // the 32-bit address this test needs. Both share ops, so the register set below is visible to
    // this one.
    ToyDispatcherPtr unset = ToyDispatcher::instance(ops, 0);
    set(x(1), 0x100);
    Expr e(add(mem(reg(x(1)), 64), integer(1, 64)));
    unset->read(e.get(), 64, 32);
    EXPECT_EQ((Calls{"number_ 64 1", "signExtend 0x1[64] 64", "undefined_ 64",
                     "readRegister 64 undefined[64]", "extract 0x100[64] 0 32", "undefined_ 64",
                     "boolean_ 1", "readMemory 0x100[32] undefined[64] 0x1[1]",
                     "signExtend undefined[64] 64", "bottom_ 64", "add bottom[64] 0x1[64]",
                     "bottom_ 64"}),
              ops->calls);
}

TEST_F(OperandTest, ReadPreconditions) {
    EXPECT_DEATH(dispatcher->read(nullptr, 64, 0), "null pointer: e");

    Expr untyped(reg(x(1)));
    // The type is consulted only to find a width when the caller passes 0, so the same untyped
    // node fails at width 0 and reads normally at 64.
    untyped->set_type(nullptr);
    EXPECT_DEATH(dispatcher->read(untyped.get(), 0, 0), "null pointer: expr_type");
    // With a width asked for, the type is not needed.
    EXPECT_EQ(64u, dispatcher->read(untyped.get(), 64, 0)->get_width());

    Expr widthless(reg(x(1)));
    // Here a type exists but yields 0 bits, so the width is still 0 after the type was asked. That
    // is caught by a later check than the one for a missing type.
    widthless->set_type(QvAsmIntegerType::instance(0));
    EXPECT_DEATH(dispatcher->read(widthless.get(), 0, 0), "required: value_nbits != 0");

    Expr unknown(new Unknown);
    // The parentheses are escaped because EXPECT_DEATH takes a regular expression; left bare they
    // would form a group and not match the characters in the message.
    EXPECT_DEATH(dispatcher->read(unknown.get(), 32, 0),
                 "not implemented yet \\(UnknownTestExpression\\)");
    Expr rotate(new Rotate(reg(x(1)), integer(1, 8)));
    EXPECT_DEATH(dispatcher->read(rotate.get(), 64, 0),
                 "not implemented yet \\(RotateTestExpression\\)");
}

TEST_F(OperandTest, MemoryAddressesMustHaveTheDispatchersWidth) {
    // The text of the failed condition, written as a regular expression. Unescaped, the two bars
    // would mean alternation instead of the C++ operator.
    const char *report = "required: 0==addrWidth_ \\|\\| addr->get_width\\(\\)==addrWidth_";
    Expr operand(mem(reg(x(1)), 64));
    // Made once, outside the death statements, so its number_ call enters this process's log. The
    // set() further down clears it again, which is why the expected list starts with the register
    // read.
    SValuePtr value = ops->number_(64, 1);
    EXPECT_DEATH(dispatcher->read(operand.get(), 64, 32), report);
    EXPECT_DEATH(dispatcher->write(operand.get(), value, 32), report);

    // Without an address width any width goes.
    ToyDispatcherPtr unset = ToyDispatcher::instance(ops, 0);
    set(x(1), 0x100);
    // The address 0x100 is cut from 64 to 16 bits and keeps its value, since it needs only 9. It
    // then reaches writeMemory at 16 bits because this dispatcher has no width to compare it with.
    unset->write(operand.get(), value, 16);
    EXPECT_EQ((Calls{"undefined_ 64", "readRegister 64 undefined[64]", "extract 0x100[64] 0 16",
                     "boolean_ 1", "writeMemory 0x100[16] 0x1[64] 0x1[1]"}),
              ops->calls);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Writes
////////////////////////////////////////////////////////////////////////////////////////////////

TEST_F(OperandTest, WritesStoreTheValueUnchangedInWidth) {
    Expr target(reg(x(2)));
    // In the expected "writeRegister 64 0x1234[32]" the first number is the register's width and
    // the bracket holds the value's. No extension is logged between the two, so a caller that
    // wants the whole register defined must pass a value of full width.
    dispatcher->write(target.get(), ops->number_(32, 0x1234));
    EXPECT_EQ((Calls{"number_ 32 4660", "writeRegister 64 0x1234[32]"}), ops->calls);
    EXPECT_EQ("0x1234[32]", text(ops->stored(x(2))));

    set(x(1), 0x100);
    Expr cell(mem(add(reg(x(1)), integer(0x10, 64)), 64));
    // The number_ entry comes first in the list because the argument is built before write()
    // starts. After it the address is worked out as 0x100 + 0x10, and the 16-bit value goes
    // unextended into a 64-bit cell.
    dispatcher->write(cell.get(), ops->number_(16, 0xbeef));
    EXPECT_EQ((Calls{"number_ 16 48879", "undefined_ 64", "readRegister 64 undefined[64]",
                     "number_ 64 16", "add 0x100[64] 0x10[64]", "boolean_ 1",
                     "writeMemory 0x110[64] 0xbeef[16] 0x1[1]"}),
              ops->calls);
    EXPECT_EQ("0xbeef[16]", text(ops->storedAt(0x110)));
}

// Both pointers are checked before the kind of operand matters. A constant and a sum can be read
// but name no place to store into, so writing them ends as not implemented.
TEST_F(OperandTest, WritePreconditions) {
    SValuePtr value = ops->number_(32, 1);
    Expr target(reg(x(1)));
    EXPECT_DEATH(dispatcher->write(nullptr, value), "null pointer: e");
    EXPECT_DEATH(dispatcher->write(target.get(), SValuePtr()), "null pointer: value");
    Expr constant(integer(1, 32));
    EXPECT_DEATH(dispatcher->write(constant.get(), value), "not implemented yet");
    Expr sum(add(reg(x(1)), integer(1, 64)));
    EXPECT_DEATH(dispatcher->write(sum.get(), value), "not implemented yet");
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Segment registers
////////////////////////////////////////////////////////////////////////////////////////////////

TEST_F(OperandTest, SegmentRegisterOfAMemoryReference) {
    // A null reference is accepted here, unlike in effectiveAddress(), and gives the default
    // descriptor that also stands for a reference without a segment.
    EXPECT_EQ(RegisterDescriptor(), dispatcher->segmentRegister(nullptr));
    std::unique_ptr<QvAsmMemoryReferenceExpression> plain(mem(reg(x(1)), 64));
    EXPECT_EQ(RegisterDescriptor(), dispatcher->segmentRegister(plain.get()));
    std::unique_ptr<QvAsmMemoryReferenceExpression> segmented(mem(reg(x(1)), 64, reg(segment)));
    EXPECT_EQ(segment, dispatcher->segmentRegister(segmented.get()));
    // Only a register names a segment.
    std::unique_ptr<QvAsmMemoryReferenceExpression> odd(mem(reg(x(1)), 64, integer(3, 16)));
    EXPECT_EQ(RegisterDescriptor(), dispatcher->segmentRegister(odd.get()));
}

TEST_F(OperandTest, MemoryAccessesPassTheSegmentRegister) {
    set(x(1), 0x100);
    // Preset to a register that neither access uses. If it still held the default, the check after
    // the read would pass even when no segment had been handed over.
    ops->lastSegment = x(0);
    Expr plain(mem(reg(x(1)), 64));
    dispatcher->read(plain.get());
    EXPECT_EQ(RegisterDescriptor(), ops->lastSegment);

    Expr segmented(mem(reg(x(1)), 64, reg(segment)));
    dispatcher->read(segmented.get());
    EXPECT_EQ(segment, ops->lastSegment);
    // Clears what the read just left, so that the next check can be met only by the write.
    ops->lastSegment = RegisterDescriptor();
    dispatcher->write(segmented.get(), ops->number_(64, 1));
    EXPECT_EQ(segment, ops->lastSegment);
}

////////////////////////////////////////////////////////////////////////////////////////////////
// Indirect registers
////////////////////////////////////////////////////////////////////////////////////////////////

struct IndirectCase {
    const char *name;
    RegisterDescriptor base;
    // Used as four separate numbers, one step per field, and not as the name of a register.
    RegisterDescriptor stride;
    // Constant added to the offset register's value. The number of strides taken is (offset +
    // index) mod modulus, and each field of the register is base + stride * that number.
    std::uint64_t index;
    std::uint64_t modulus;
    std::uint64_t offset; // the value of the offset register r1
    // Worked out by hand, so that the test does not repeat the dispatcher's arithmetic.
    RegisterDescriptor meant;
};

class IndirectRegister : public OperandTest, public ::testing::WithParamInterface<IndirectCase> {};

// The chosen register is set after the offset register, so a case must not let the two overlap:
// the 0x77 would replace the offset and with it the choice.
TEST_P(IndirectRegister, NamesTheRegisterTheOffsetChooses) {
    const IndirectCase &c = GetParam();
    set(r(1), c.offset);
    set(c.meant, 0x77);
    Expr e(new QvAsmIndirectRegisterExpression(c.base, c.stride, r(1), c.index, c.modulus));

    SValuePtr value = dispatcher->read(e.get(), c.meant.get_nbits(), 0);
    EXPECT_EQ("0x77[" + std::to_string(c.meant.get_nbits()) + "]", text(value));

    // The offset is evaluated again for the write. The new number differs from 0x77, so a write
    // that landed in another register would leave the old value and be noticed.
    dispatcher->write(e.get(), ops->number_(c.meant.get_nbits(), 0x99));
    EXPECT_EQ(0x99u, ops->stored(c.meant)->get_number());
}

// NoWrap takes (2 + 1) mod 8 = 3 strides. EveryFieldStrides takes 2, so (1, 2, 4, 8) plus twice
// (1, 2, 3, 4) is (3, 6, 10, 16), and the last number moves like the rest. In SumWraps the largest
// 64-bit offset plus 2 is 1. With ModulusOne the remainder is 0 whatever the offset, which leaves
// the base. FieldsWrapAt32Bits takes 2 strides of 2^31, which is 2^32 and so 0 in 32 bits, and the
// second field stays 4.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, IndirectRegister,
    ::testing::Values(
        // (6 + 3) mod 8 is 1: one stride past the base.
        IndirectCase{"MinorStride", RegisterDescriptor(1, 0, 0, 64), RegisterDescriptor(0, 1, 0, 0),
                     3, 8, 6, RegisterDescriptor(1, 1, 0, 64)},
        IndirectCase{"NoWrap", RegisterDescriptor(1, 0, 0, 64), RegisterDescriptor(0, 1, 0, 0), 1,
                     8, 2, RegisterDescriptor(1, 3, 0, 64)},
        IndirectCase{"EveryFieldStrides", RegisterDescriptor(1, 2, 4, 8),
                     RegisterDescriptor(1, 2, 3, 4), 0, 16, 2, RegisterDescriptor(3, 6, 10, 16)},
        // The sum of offset and index wraps at 64 bits before the modulus is taken.
        IndirectCase{"SumWraps", RegisterDescriptor(1, 0, 0, 64), RegisterDescriptor(0, 1, 0, 0), 2,
                     8, ~std::uint64_t(0), RegisterDescriptor(1, 1, 0, 64)},
        IndirectCase{"ModulusOne", RegisterDescriptor(1, 5, 0, 32), RegisterDescriptor(0, 1, 0, 0),
                     7, 1, 12345, RegisterDescriptor(1, 5, 0, 32)},
        // Field arithmetic is 32-bit: a stride of 2^31 taken twice comes back to the base.
        IndirectCase{"FieldsWrapAt32Bits", RegisterDescriptor(1, 4, 0, 64),
                     RegisterDescriptor(0, 0x80000000u, 0, 0), 2, 4, 0,
                     RegisterDescriptor(1, 4, 0, 64)}),
    [](const ::testing::TestParamInfo<IndirectCase> &info) { return info.param.name; });

TEST_F(OperandTest, IndirectRegisterNeedsAConcreteOffset) {
    // r2 holds nothing, so its value is undefined; the unnamed index register likewise.
    struct {
        RegisterDescriptor offset;
        // The register's name appears in parentheses only when one can be found for it; otherwise
        // the message leaves that part out.
        const char *message;
    } cases[] = {
        {r(2), "indirect register offset (r2) must have a concrete value"},
        {unnamedIndex, "indirect register offset must have a concrete value"},
    };
    for (const auto &c : cases) {
        Expr e(new QvAsmIndirectRegisterExpression(x(0), RegisterDescriptor(0, 1, 0, 0), c.offset,
                                                   0, 8));
        // Reading and writing both have to resolve the offset first, so each must raise the same
        // exception.
        for (bool writing : {false, true}) {
            try {
                if (writing)
                    dispatcher->write(e.get(), ops->number_(64, 1));
                else
                    dispatcher->read(e.get(), 64, 0);
                // Reports a missing exception without leaving the loop, so the remaining
                // combinations are still tried.
                ADD_FAILURE() << "no exception";
            } catch (const Exception &ex) {
                EXPECT_EQ(std::string(c.message), ex.what());
                // The operand is evaluated directly and not through processInstruction(), so there
                // is no instruction to attach.
                EXPECT_EQ(nullptr, ex.insn);
            }
        }
    }
    // The base register still holds no value, which shows that the failed write threw before it
    // stored anything.
    EXPECT_TRUE(ops->stored(x(0)) == SValuePtr()) << "nothing written";

    // Without a dictionary the offset register has no name.
    dispatcher->set_register_dictionary(nullptr);
    Expr e(new QvAsmIndirectRegisterExpression(x(0), RegisterDescriptor(0, 1, 0, 0), r(2), 0, 8));
    // The inner handler checks the message and rethrows, so that EXPECT_THROW can still check that
    // an exception of this type was raised at all.
    EXPECT_THROW(
        {
            try {
                dispatcher->read(e.get(), 64, 0);
            } catch (const Exception &ex) {
                EXPECT_STREQ("indirect register offset must have a concrete value", ex.what());
                throw;
            }
        },
        Exception);
}

// r1 gets a concrete value so that evaluation passes the offset check and reaches the modulus. A
// remainder by zero is undefined in C++, and the check has to come before it is taken.
TEST_F(OperandTest, IndirectRegisterWithModulusZeroIsAViolatedPrecondition) {
    set(r(1), 4);
    Expr e(new QvAsmIndirectRegisterExpression(x(0), RegisterDescriptor(0, 1, 0, 0), r(1), 0, 0));
    EXPECT_DEATH(dispatcher->read(e.get(), 64, 0), "required: modulus > 0");
    EXPECT_DEATH(dispatcher->write(e.get(), ops->number_(64, 1)), "required: modulus > 0");
}

// The exception of a non-concrete offset raised while a processor runs leaves processing
// carrying the instruction.
class ReadFirstOperand : public InsnProcessor {
public:
    // Needs an instruction with at least one operand. It lets the exception pass through, since
    // adding the instruction is left to the code that calls the processor.
    void process(const DispatcherPtr &d, QvAsmInstruction *insn) override {
        d->read(insn->get_operandList()->get_operands().at(0), 64, 0);
    }
};

TEST_F(OperandTest, ProcessingAttachesTheInstructionToAnOffsetException) {
    ReadFirstOperand p;
    // The key 7 has to equal the first argument of the Instruction below, by which
    // processInstruction() finds this processor.
    dispatcher->iproc_set(7, &p);
    Instruction insn(
        7, 0x1000, {1, 2, 3, 4},
        {new QvAsmIndirectRegisterExpression(x(0), RegisterDescriptor(0, 1, 0, 0), r(3), 0, 8)});
    try {
        dispatcher->processInstruction(&insn);
        ADD_FAILURE() << "no exception";
    } catch (const Exception &e) {
        EXPECT_STREQ("indirect register offset (r3) must have a concrete value", e.what());
        // Compares addresses: the exception must carry the very instruction that was being
        // processed. The same failure outside processing leaves this pointer null.
        EXPECT_EQ(&insn, e.insn);
    }
    // The dispatcher belongs to the fixture and outlives the local p, so the entry is cleared
    // before p is destroyed and no pointer to it stays behind.
    dispatcher->iproc_set(7, nullptr);
}

} // namespace
