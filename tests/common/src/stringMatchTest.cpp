/*
 * Runs the name helpers over tables of inputs and expected results: dedemangle, which cuts a
 * signature down to its qualified name, the regexEquiv pattern match, and the prefix and suffix
 * tests. The dedemangle tests also cover the buffer contract, with sizes too small for the name, a
 * size of zero and a null signature.
 */
#include "stringMatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string shortened(const std::string &signature) {
    std::vector<char> text(signature.begin(), signature.end());
    text.push_back('\0');
    // The name is never expected to be longer than its signature, so that length plus the
    // terminator is enough, even for an empty one.
    std::vector<char> result(signature.size() + 1, 'x');
    dedemangle(text.data(), result.data(), result.size());
    return result.data();
}

TEST(NameMatching, DedemangleShortensSignaturesToNames) {
    // The return type, the parameter list and what follows it are dropped, as is an anonymous
    // scope. Blanks and parentheses inside angle brackets do not split the name, so "ns::C<int
    // (*)(int)>::run" survives whole, and the blank in "operator new" belongs to the name.
    const char *cases[][2] = {
        {"foo(int)", "foo"},
        {"int foo(int)", "foo"},
        {"std::vector<int> ns::f(int)", "ns::f"},
        {"ns::operator new(unsigned long)", "ns::operator new"},
        {"operator new(unsigned long)", "operator new"},
        {"(anonymous namespace)::f(int)", "f"},
        {"(anonymous namespace)::foo(int, char)", "foo"},
        {"std::map<int, int>::find(int const&) const", "std::map<int, int>::find"},
        {"std::pair<int, int> ns::C<int (*)(int)>::run()", "ns::C<int (*)(int)>::run"},
        {"plainname", "plainname"},
        {"ns::name", "ns::name"},
        {"", ""},
        {"unsigned int", "unsigned int"}, // a blank but no parameter list
        {"std::vector<int (int)", "std::vector<int (int)"}, // bracket left open
        // never closed: nothing follows the scope
        {"(anonymous namespace::f(int", ""},
        {"(", ""},
    };
    for (auto &c : cases)
        EXPECT_EQ(shortened(c[0]), c[1]) << "'" << c[0] << "'";
}

TEST(NameMatching, DedemangleStaysInsideTheCallersBuffer) {
    char signature[] = "int namespace_name::function(int)";
    // The full name has 24 characters, so 25 bytes just hold it with its terminator. Size 4 leaves
    // room for three characters, "nam", and size 1 for the terminator alone.
    struct Case {
        size_t size;
        const char *expected;
    } cases[] = {{1, ""}, {4, "nam"}, {25, "namespace_name::function"}, {26, "namespace_name::function"}};
    for (const Case &c : cases) {
        // Eight extra bytes behind the stated size act as a guard: any '#' that changes reveals a
        // write past the end.
        std::vector<char> buffer(c.size + 8, '#');
        dedemangle(signature, buffer.data(), c.size);
        EXPECT_STREQ(buffer.data(), c.expected) << c.size;
        for (size_t i = c.size; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], '#') << "byte " << i << " past a buffer of " << c.size;
    }
    // With size zero not even a terminator may be written.
    char untouched = '#';
    dedemangle(signature, &untouched, 0);
    EXPECT_EQ(untouched, '#');
    // Starts non-empty to show that a null signature still produces an empty string.
    char empty[4] = "abc";
    dedemangle(nullptr, empty, sizeof empty);
    EXPECT_STREQ(empty, "");
}

TEST(NameMatching, RegexEquiv) {
    // A pattern may match anywhere in the text unless it is anchored, and an empty one matches any
    // text. Repeat counts take backslashed braces: "o\{2\}" finds the two o's of "foo", "o\{3\}"
    // does not. A pattern that fails to compile counts as no match.
    struct Case {
        const char *pattern, *text;
        bool caseSensitive, expected;
    } cases[] = {
        {"^foo", "foobar", true, true},   {"bar$", "foobar", true, true},
        {"oba", "foobar", true, true},    {"^bar", "foobar", true, false},
        {"FOO", "foobar", true, false},   {"FOO", "foobar", false, true},
        {"o\\{2\\}", "foo", true, true},  {"o\\{3\\}", "foo", true, false},
        {"a+", "a+", true, true},         {"a+", "aa", true, false}, // basic syntax: + is plain
        {"[", "x[", true, false},         {"\\(", "(", true, false}, // do not compile
        {"", "anything", true, true},     {"x*", "", true, true},
        {"lib.*\\.so", "libc.so.6", true, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(regexEquiv(c.pattern, c.text, c.caseSensitive), c.expected)
            << c.pattern << " ~ " << c.text;
}

TEST(NameMatching, PrefixAndSuffix) {
    // An empty part fits any text except an empty one, which has neither prefix nor suffix, not
    // even "". A part longer than the text never fits.
    struct Case {
        const char *text, *part;
        bool prefixed, suffixed;
    } cases[] = {
        {"", "", false, false},       {"ab", "", true, true},       {"ab", "a", true, false},
        {"ab", "b", false, true},     {"ab", "ab", true, true},     {"ab", "xab", false, false},
        {"ab", "abx", false, false},  {"", "a", false, false},      {"aXa", "a", true, true},
    };
    for (const Case &c : cases) {
        // Both forms of the part, std::string and C string, must give the same answer.
        EXPECT_EQ(prefixed_by(c.text, std::string(c.part)), c.prefixed) << c.text << "/" << c.part;
        EXPECT_EQ(prefixed_by(c.text, c.part), c.prefixed) << c.text << "/" << c.part;
        EXPECT_EQ(suffixed_by(c.text, std::string(c.part)), c.suffixed) << c.text << "/" << c.part;
        EXPECT_EQ(suffixed_by(c.text, c.part), c.suffixed) << c.text << "/" << c.part;
    }
    // A null part behaves like an empty one.
    EXPECT_TRUE(prefixed_by("ab", static_cast<const char *>(nullptr)));
    EXPECT_TRUE(suffixed_by("ab", static_cast<const char *>(nullptr)));
}

} // namespace
