/*
 * Pins the exact text the number formatters produce: padded hexadecimal with decimal notes in
 * angle brackets, plain decimals, doubles and pointers. Table rows hold a call's result beside the
 * wanted string, so the calls run while the table is built and a loop compares afterwards. The
 * grouping test swaps the process-wide locale through a scoped guard, because the formatters read
 * that locale. A death test covers bit widths outside the accepted range.
 */
#include "omber/util/StringUtilityNumbers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <locale>
#include <string>
#include <vector>

using namespace StringUtility;

namespace {

struct Example {
    std::string got, expected;
};

// For addrToString, a width of 0 picks 8 digits when the value fits in 32 bits and 16 otherwise.
// appendAsmComment puts new text before a closing '>', after a comma, or else opens its own
// brackets.
TEST(NumberFormatting, HexadecimalExamples) {
    // The last toHex2 argument is a threshold: 0xff stays bare at 256, while 0x100 gains <256>.
    // Negative signed readings are noted whatever their size, so 0x80 at 8 bits gives <-128>
    // although its unsigned 128 is left out. The digit count is nbits/4 rounded up, but 0x1ff at 8
    // bits still keeps its three digits.
    const std::vector<Example> examples = {
        {toHex2(0x1f, 8, false, false, 256), "0x1f"},
        {toHex2(5, 32, false, false, 256), "0x00000005"},
        {toHex2(5, 12, false, false, 256), "0x005"},
        {unsignedToHex2(0xff, 8), "0xff"},
        {unsignedToHex2(0x100, 16), "0x0100<256>"},
        {unsignedToHex2(0x1234, 16), "0x1234<4660>"},
        {signedToHex2(0xff, 8), "0xff<-1>"},
        {signedToHex2(0x7f, 8), "0x7f"},
        {signedToHex2(0x8000000000000000, 64), "0x8000000000000000<-9223372036854775808>"},
        {toHex2(0x80, 8, true, true, 256), "0x80<-128>"},
        {toHex2(0xffff, 16, true, true, 256), "0xffff<65535,-1>"},
        {toHex2(0x1234, 16, true, true, 256), "0x1234<4660>"},
        {toHex2(0x1ff, 8, true, false, 256), "0x1ff<511>"},
        {toHex2(0, 4, true, false, 0), "0x0<0>"},
        {addrToString(0x1000, 0), "0x00001000"},
        {addrToString(0x100000000, 0), "0x0000000100000000"},
        {addrToString(0x10, 12), "0x010"},
        {appendAsmComment("0x10", "16"), "0x10<16>"},
        {appendAsmComment("0x10<16>", "x"), "0x10<16,x>"},
        {appendAsmComment("", "x"), "<x>"},
        // further edges
        {toHex2(1, 1, false, true, 256), "0x1<-1>"},
        {toHex2(0, 1, false, true, 256), "0x0"},
        {toHex2(0x100, 16, true, true, 256), "0x0100<256>"}, // positive and at the threshold: one comment
        {toHex2(0x100, 16, false, true, 256), "0x0100<256>"},
        {toHex2(0xff, 16, false, true, 256), "0x00ff"},
        {toHex2(0, 8, false, true, 0), "0x00<0>"},
        {toHex2(0xffffffffffffffff, 64, true, true, 256), "0xffffffffffffffff<18446744073709551615,-1>"},
        {toHex2(0xffffffffffffffff, 64, false, false, 0), "0xffffffffffffffff"},
        {signedToHex2(0x1ff, 8), "0x1ff<-1>"}, // bits above nbits take no part in the sign
        {signedToHex2(0x80000000, 32), "0x80000000<-2147483648>"},
        {addrToString(0xffffffff, 0), "0xffffffff"},
        {addrToString(0, 0), "0x00000000"},
        {addrToString(0xffffffffffffffff, 0), "0xffffffffffffffff"},
        {addrToString(0x1234, 8), "0x1234"},
        {appendAsmComment(">", "x"), ",x>"},
        {appendAsmComment("0x10", ""), "0x10"},
        {appendAsmComment("", ""), ""},
        {intToHex(0), "0x0"},
        {intToHex(255), "0xff"},
        {intToHex(0xffffffffffffffff), "0xffffffffffffffff"},
    };
    for (const Example &e: examples)
        EXPECT_EQ(e.got, e.expected);
}

TEST(NumberFormatting, DecimalExamples) {
    // The LONG_MIN and ULONG_MAX rows assume a 64-bit long, and "(nil)" is glibc's spelling of a
    // null pointer.
    const std::vector<Example> examples = {
        {numberToString(0), "0"},
        {numberToString(-42), "-42"},
        {numberToString(INT_MIN), "-2147483648"},
        {numberToString(INT_MAX), "2147483647"},
        {numberToString(LONG_MIN), "-9223372036854775808"},
        {numberToString(LLONG_MIN), "-9223372036854775808"},
        {numberToString(LLONG_MAX), "9223372036854775807"},
        {numberToString(0u), "0"},
        {numberToString(UINT_MAX), "4294967295"},
        {numberToString(ULONG_MAX), "18446744073709551615"},
        {numberToString(ULLONG_MAX), "18446744073709551615"},
        {numberToString(3.14159), "3.14"},
        {numberToString(0.5), "0.50"},
        {numberToString(-1.0), "-1.00"},
        {numberToString(1234.5), "1234.50"},
        {numberToString(static_cast<const void *>(nullptr)), "(nil)"},
        {numberToString(reinterpret_cast<const void *>(0x1234)), "0x1234"},
    };
    for (const Example &e: examples)
        EXPECT_EQ(e.got, e.expected);
}

TEST(NumberFormatting, LargeDoubleIsWrittenWhole) {
    const std::string text = numberToString(1e300);
    // 1e300 has 301 digits before the point, and ".00" adds 3.
    EXPECT_EQ(text.size(), 301u + 3u);
    EXPECT_EQ(text.substr(0, 2), "10");
    EXPECT_EQ(text.substr(text.size() - 3), ".00");
}

// Groups of three digits separated by ",".
struct Thousands: std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // Group sizes are char values, not digit characters; the last size repeats towards the left.
    std::string do_grouping() const override { return "\3"; }
};

// Groups of 2 then 3, then stops: the rest of the digits are written plainly.
struct Stopping: std::numpunct<char> {
    char do_thousands_sep() const override { return '.'; }
    // Without the length 3, the string would end at its NUL and the group of 3 would repeat.
    std::string do_grouping() const override { return std::string("\2\3\0", 3); }
};

// A first group size of 0 means no grouping.
struct NoGroups: std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return std::string("\0", 1); }
};

// Installs a process-wide locale for one test.
class GlobalLocale {
    std::locale saved_;

public:
    // std::locale::global installs the new locale and returns the old one, so one step both saves
    // and replaces. The new locale owns the facet, which is why callers pass a bare new and delete
    // nothing.
    explicit GlobalLocale(std::numpunct<char> *facet): saved_(std::locale::global(std::locale(std::locale::classic(), facet))) {}
    ~GlobalLocale() { std::locale::global(saved_); }
};

TEST(NumberFormatting, DigitGroupingFollowsTheGlobalLocale) {
    {
        GlobalLocale scoped(new Thousands);
        EXPECT_EQ(numberToString(1234567), "1,234,567");
        EXPECT_EQ(unsignedToHex2(0x12d687, 32), "0x0012d687<1,234,567>");
        EXPECT_EQ(numberToString(-1234567L), "-1,234,567");
        EXPECT_EQ(numberToString(999u), "999");
        EXPECT_EQ(signedToHex2(0xffffffff80000000, 64), "0xffffffff80000000<-2,147,483,648>");
        EXPECT_EQ(numberToString(1234.5), "1234.50"); // the C conversion takes no part
    }
    {
        GlobalLocale scoped(new Stopping);
        // From the right, 89 fills the group of 2, 567 the group of 3, and 1234 stays whole.
        EXPECT_EQ(numberToString(123456789UL), "1234.567.89");
    }
    {
        GlobalLocale scoped(new NoGroups);
        EXPECT_EQ(numberToString(1234567), "1234567");
    }
    // Both the guards and their locales are gone here, so this also checks the restoring.
    EXPECT_EQ(numberToString(1234567), "1234567");
}

TEST(NumberFormattingDeath, WidthOutsideOneToSixtyFour) {
    // Must match the checked condition character for character. HasSubstr takes it literally,
    // whereas a plain string would be read as a regular expression with '*' as an operator.
    const char *condition = "nbits>0 && nbits<=8*sizeof value";
    EXPECT_DEATH(toHex2(1, 0, false, false, 256), testing::HasSubstr(condition));
    EXPECT_DEATH(toHex2(1, 65, false, false, 256), testing::HasSubstr(condition));
    EXPECT_DEATH(unsignedToHex2(1, 0), testing::HasSubstr(condition));
    EXPECT_DEATH(addrToString(1, 65), testing::HasSubstr(condition));
}

} // namespace
