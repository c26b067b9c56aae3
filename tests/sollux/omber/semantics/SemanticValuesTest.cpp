// Semantic values' defaults, print options and the semantics exceptions.
#include "omber/semantics/BaseSemantics2.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace BaseSemantics = omber::BinaryAnalysis::InstructionSemantics2::BaseSemantics;
using BaseSemantics::SValuePtr;

namespace {

// A domain that supplies only the pure operations, so that every other operation is the base
// class's. It remembers each number_ request and prints the formatter's line prefix, so that a
// test sees which options reached print.
class BareValue : public BaseSemantics::SValue {
public:
    // Static because number_ is const and returns a new object each time, so the record cannot
    // live in one value. It lasts across tests, so clear it before counting.
    static std::vector<std::pair<std::size_t, std::uint64_t>> numberRequests;
    std::uint64_t number;

    BareValue(std::size_t nbits, std::uint64_t number) : SValue(nbits), number(number) {}

    // This and the next two operations call make directly instead of number_, so they leave no
    // trace in numberRequests.
    SValuePtr undefined_(std::size_t nbits) const override { return make(nbits, 0); }
    SValuePtr unspecified_(std::size_t nbits) const override { return make(nbits, 0); }
    SValuePtr bottom_(std::size_t nbits) const override { return make(nbits, 0); }
    SValuePtr number_(std::size_t nbits, std::uint64_t v) const override {
        numberRequests.emplace_back(nbits, v);
        return make(nbits, v);
    }
    // A width of 0 means keep the present width: copy(0) of an 8-bit value has 8 bits, and
    // copy(16) has 16. The number is carried over unchanged in both cases.
    SValuePtr copy(std::size_t w) const override { return make(w ? w : get_width(), number); }
    Tindle::Optional<SValuePtr> createOptionalMerge(const SValuePtr &, const BaseSemantics::MergerPtr &,
                                                    omber::BinaryAnalysis::SMTSolver *) const override {
        return Tindle::Optional<SValuePtr>();
    }
    bool isBottom() const override { return false; }
    bool is_number() const override { return true; }
    std::uint64_t get_number() const override { return number; }
    void print(std::ostream &out, BaseSemantics::Formatter &fmt) const override {
        out << "<" << fmt.get_line_prefix() << "|" << number << ">";
    }

private:
    static SValuePtr make(std::size_t nbits, std::uint64_t v) {
        return SValuePtr(new BareValue(nbits, v));
    }
};

std::vector<std::pair<std::size_t, std::uint64_t>> BareValue::numberRequests;

// For values made by BareValue only, since it reads the field behind the cast.
std::uint64_t numberOf(const SValuePtr &v) {
    return Tindle::dynamicPointerCast<BareValue>(v)->number;
}

TEST(SemanticValue, DefaultBooleanIsAOneBitNumber) {
    SValuePtr proto(new BareValue(32, 0));
    for (bool flag : {true, false}) {
        // Drops the request of the previous round, so the count of 1 below belongs to this call
        // alone.
        BareValue::numberRequests.clear();
        SValuePtr b = proto->boolean_(flag);
        // Asserted rather than expected, as the next lines index the first element.
        ASSERT_EQ(BareValue::numberRequests.size(), 1u);
        EXPECT_EQ(BareValue::numberRequests[0].first, 1u);
        EXPECT_EQ(BareValue::numberRequests[0].second, flag ? 1u : 0u);
        EXPECT_EQ(b->get_width(), 1u);
        EXPECT_EQ(numberOf(b), flag ? 1u : 0u);
    }
}

TEST(SemanticValue, BaseKeepsNoComment) {
    SValuePtr v(new BareValue(8, 3));
    EXPECT_EQ(v->get_comment(), "");
    v->set_comment("rax_0");
    // The base class accepts a comment and drops it, so a domain that wants comments has to
    // override both functions.
    EXPECT_EQ(v->get_comment(), "");
}

TEST(SemanticValue, SetWidthIsWhatGetWidthReturns) {
    SValuePtr v(new BareValue(32, 3));
    v->set_width(8);
    EXPECT_EQ(v->get_width(), 8u);
}

TEST(SemanticValue, StreamOperatorUsesDefaultOptionsAndWithFormatterTheGivenOnes) {
    SValuePtr v(new BareValue(8, 7));
    std::ostringstream plain;
    plain << *v;
    // Nothing stands before the bar because the plain operator prints with a default formatter,
    // whose prefix is empty. Below, the prefix "P" shows that both ways of pairing pass the given
    // formatter on.
    EXPECT_EQ(plain.str(), "<|7>");

    BaseSemantics::Formatter fmt;
    fmt.set_line_prefix("P");
    std::ostringstream paired;
    paired << (*v + fmt) << " " << v->with_format(fmt);
    EXPECT_EQ(paired.str(), "<P|7> <P|7>");
}

TEST(SemanticValueDeathTest, PrintingAPairingWithoutValueIsAViolatedPrecondition) {
    BaseSemantics::Formatter fmt;
    // A null value is accepted here, and the check fires only when the pairing is printed.
    BaseSemantics::SValue::WithFormatter nothing(SValuePtr(), fmt);
    std::ostringstream out;
    EXPECT_DEATH(out << nothing, "null pointer: pointee_");
}

TEST(Formatter, Defaults) {
    BaseSemantics::Formatter fmt;
    EXPECT_EQ(fmt.get_register_dictionary(), nullptr);
    EXPECT_FALSE(fmt.get_hide_initial_values());
    EXPECT_EQ(fmt.get_line_prefix(), "");
    EXPECT_EQ(fmt.get_indent_step(), "  ");
    EXPECT_TRUE(fmt.get_show_writers());
    EXPECT_TRUE(fmt.get_show_properties());
}

// Each field gets a value other than its default, so a setter that does nothing leaves a visible
// mismatch. The dictionary comparison relies on dictionary_armv8 returning the same pointer on
// every call.
TEST(Formatter, EveryFieldIsSetOnItsOwn) {
    BaseSemantics::Formatter fmt;
    fmt.set_register_dictionary(RegisterDictionary::dictionary_armv8());
    fmt.set_hide_initial_values(true);
    fmt.set_line_prefix(">>");
    fmt.set_indent_step("\t");
    fmt.set_show_writers(false);
    fmt.set_show_properties(false);
    EXPECT_EQ(fmt.get_register_dictionary(), RegisterDictionary::dictionary_armv8());
    EXPECT_TRUE(fmt.get_hide_initial_values());
    EXPECT_EQ(fmt.get_line_prefix(), ">>");
    EXPECT_EQ(fmt.get_indent_step(), "\t");
    EXPECT_FALSE(fmt.get_show_writers());
    EXPECT_FALSE(fmt.get_show_properties());
}

class SemanticException : public ::testing::TestWithParam<bool> {};

TEST_P(SemanticException, PrintsPrefixMessageAndNewlineOnlyWhateverTheInstruction) {
    QvAsmInstruction insn;
    // The instruction is given in one run and null in the other while the expected text stays the
    // same, so print must neither need the instruction nor mention it.
    BaseSemantics::Exception e("no dispatch ability for instruction", GetParam() ? &insn : nullptr);
    const std::string expected =
        "omber::BinaryAnalysis::InstructionSemantics::BaseSemantics::Exception: "
        "no dispatch ability for instruction\n";
    std::ostringstream printed, streamed;
    e.print(printed);
    streamed << e;
    EXPECT_EQ(printed.str(), expected);
    EXPECT_EQ(streamed.str(), expected);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutInstruction, SemanticException, ::testing::Bool());

TEST(SemanticExceptionCopy, KeepsMessageAndInstruction) {
    QvAsmInstruction insn;
    BaseSemantics::Exception original("bad operand", nullptr);
    // The field can be set after construction, and a copy takes over the pointer itself. Both
    // exceptions then refer to the same instruction, which has to outlive them.
    original.insn = &insn;
    BaseSemantics::Exception copy = original;
    EXPECT_STREQ(copy.what(), "bad operand");
    EXPECT_EQ(copy.insn, &insn);
}

TEST(SemanticExceptionCopy, NotImplementedIsCaughtAsTheBaseWithItsMessage) {
    // Declared outside the try block so that the pointer carried by the exception is still valid
    // in the handler.
    QvAsmInstruction insn;
    try {
        throw BaseSemantics::NotImplemented("fpAdd is not implemented", &insn);
    } catch (const std::runtime_error &e) {
        // The handler catches by the standard base class, and the cast then shows that the
        // semantics exception lies between it and NotImplemented, so code catching either type
        // sees this one.
        const BaseSemantics::Exception *semantic = dynamic_cast<const BaseSemantics::Exception *>(&e);
        ASSERT_NE(semantic, nullptr);
        EXPECT_STREQ(semantic->what(), "fpAdd is not implemented");
        EXPECT_EQ(semantic->insn, &insn);
    }
}

} // namespace
