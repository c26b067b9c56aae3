/*
 * Checks the text helpers for character classes, escaping, line editing, splitting, joining and
 * merging of duplicate lines. Most tests walk a table of local Case rows, often printing the
 * failing input through cEscape, so a change there also alters the messages of other tests. Two
 * tests send data to a Python child process and compare its answer, so they need a working
 * interpreter. The last test draws random texts and checks relations between helpers, such as
 * split and join giving the text back.
 */
#include "omber/util/StringUtility.h"

#include "omber/util/Combinatorics.h"
#include "omber/util/LinearCongruentialGenerator.h"

#include "ExternalProgram.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace {

using namespace StringUtility;
typedef std::vector<std::string> Strings;

TEST(CharacterTests, DigitsMarkersAndHexValues) {
    // The counter is an int so that it can pass 255 and end the loop. The expected classes are
    // worked out from it rather than from c, which is negative for the upper half where char is
    // signed.
    for (int i = 0; i < 256; ++i) {
        char c = static_cast<char>(i);
        bool digit = i >= '0' && i <= '9';
        bool hex = digit || (i >= 'a' && i <= 'f') || (i >= 'A' && i <= 'F');
        EXPECT_EQ(digit, isNumber(c)) << i;
        EXPECT_EQ(hex, isxNumber(c)) << i;
        EXPECT_EQ(i == '$', isMarker(c)) << i;
        if (!hex) {
            // Other characters give 0, the same as '0', so a caller must ask isxNumber first to
            // tell them apart.
            EXPECT_EQ(0, hexadecimalToInt(c)) << i;
        }
    }
    struct Case {
        char c;
        int value;
    } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', 0}};
    for (const Case &c : cases)
        EXPECT_EQ(c.value, hexadecimalToInt(c.c)) << c.c;
}

TEST(CharacterTests, LowerCaseAndLineTermination) {
    // The byte 0xc4 lies outside ASCII and has to come through unchanged.
    EXPECT_EQ("abc 1-z\xc4", convertToLowerCase("AbC 1-Z\xc4"));
    // Only the last character counts, and a lone "\r" is as good as "\n".
    struct Case {
        std::string text;
        bool terminated;
    } cases[] = {{"", false}, {"a", false}, {"a\n", true}, {"a\r", true}, {"\n", true},
                 {"a\nb", false}, {"a\n ", false}};
    for (const Case &c : cases)
        EXPECT_EQ(c.terminated, isLineTerminated(c.text)) << cEscape(c.text);
}

TEST(Escaping, CEscape) {
    // Bytes without a short escape become exactly three octal digits, so a digit that follows in
    // the text cannot be read as part of the escape. Single quotes stay as they are. The row with
    // a NUL passes its length, since the literal would otherwise end after one byte.
    struct Case {
        std::string text, escaped;
    } cases[] = {
        {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash"},
        {"it's", "it's"},
        {std::string("\x01\x00\xff", 3), "\\001\\000\\377"},
        {"\x7f\x80", "\\177\\200"},
        {"\x1b[0m", "\\033[0m"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.escaped, cEscape(c.text)) << c.escaped;
}

TEST(Escaping, CEscapeReadsBackAsTheSameBytes) {
    // Every byte value, escaped and read back as a C literal body by Python's own unescaper.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    // The script uses the binary buffers of stdin and stdout, so no text decoding or newline
    // translation can alter the bytes. escape_decode returns a pair, and [0] takes the decoded
    // bytes from it.
    TestSupport::ProgramResult r = TestSupport::runPython(
        "import sys, codecs\n"
        "t = sys.stdin.buffer.read()\n"
        "sys.stdout.buffer.write(codecs.escape_decode(t)[0])\n",
        cEscape(all));
    ASSERT_EQ(0, r.exitStatus);
    // Comparing the hexadecimal forms keeps a failure message readable, as the raw strings hold
    // control bytes.
    EXPECT_EQ(Combinatorics::digest_to_string(all), Combinatorics::digest_to_string(r.output));
}

TEST(Escaping, HtmlAndGraphLabels) {
    // An '&' is escaped even where it already begins an entity, so "&amp;" becomes "&amp;amp;";
    // escaping a text twice is therefore not harmless. Both kinds of quote are left alone.
    EXPECT_EQ("a &lt;b&gt; &amp;amp; \"q\" 'q'", htmlEscape("a <b> &amp; \"q\" 'q'"));
    EXPECT_EQ("", htmlEscape(""));
    // A newline turns into the two characters "\l", which Graphviz reads as the end of a
    // left-justified line; "\r" passes through.
    EXPECT_EQ("a\\lb \\\"c\\\"\\l\r", escapeNewLineCharaters("a\nb \"c\"\n\r"));
}

TEST(LineEditing, PrefixLines) {
    // front asks for a prefix before the first line, and back for one after a final line end. A
    // run of line ends counts as one break, so the empty line in "a\n\nb" gets no prefix. An empty
    // text stays empty whatever the flags.
    struct Case {
        std::string text;
        bool front, back;
        std::string result;
    } cases[] = {
        {"a\nb", true, true, "> a\n> b"},
        {"a\n", true, true, "> a\n> "},
        {"a\n\nb", true, true, "> a\n\n> b"},
        {"a\r\nb\rc", true, false, "> a\r\n> b\r> c"},
        {"a\nb\n", false, false, "a\n> b\n"},
        {"a\nb\n", false, true, "a\n> b\n> "},
        {"\n\na", true, false, "> \n\n> a"},
        {"", true, true, ""},
        {"", false, true, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, prefixLines(c.text, "> ", c.front, c.back)) << cEscape(c.text);
}

TEST(LineEditing, IndentMultilineString) {
    // Columns count from 1, so column 3 adds two blanks and column 1 adds none. The indentation is
    // also written for an empty text and after a final newline.
    struct Case {
        std::string text;
        int column;
        std::string result;
    } cases[] = {
        {"a\nb", 3, "  a\n  b"},
        {"a\tb", 3, "  a\nb"},
        {"a\nb", 1, "a\nb"},
        {"", 2, " "},
        {"x\n", 2, " x\n "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, indentMultilineString(c.text, c.column)) << cEscape(c.text);
}

// GoogleTest runs suites whose names end in DeathTest before the others, so keep the suffix if
// this is renamed.
TEST(LineEditingDeathTest, IndentNeedsAPositiveColumn) {
    EXPECT_DEATH(indentMultilineString("a", 0), "required: statementColumnNumber > 0");
}

TEST(LineEditing, MakeOneLine) {
    // A run of line ends, with the blanks around it, becomes one replacement. At the start or end
    // of the text it vanishes with no replacement, so "a  \n   b\n" gives "a b". Blanks that touch
    // no line end survive, as the outer ones in the second row do.
    struct Case {
        std::string text, replacement, result;
    } cases[] = {
        {"a  \n   b\n", " ", "a b"},
        {"  a\n\n\n b  ", "; ", "  a; b  "},
        {"\n\n  a", " ", "a"},
        {"a\r\nb", "+", "a+b"},
        {"a \t b", " ", "a \t b"},
        {"", " ", ""},
        {"\n", " ", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, makeOneLine(c.text, c.replacement)) << cEscape(c.text);
}

TEST(LineEditing, Untab) {
    // A tab fills up to the next multiple of width: after "ab" at width 4 it adds two blanks, and
    // after "abcd" a full four. Width 0 makes each tab one blank. The starting column applies to
    // the first line only, since both "\n" and "\r" set the column back to 0.
    struct Case {
        std::string text;
        std::size_t width, column;
        std::string result;
    } cases[] = {
        {"\tx", 4, 0, "    x"},
        {"ab\tx", 4, 0, "ab  x"},
        {"\tx", 0, 0, " x"},
        {"a\t\tb", 0, 5, "a  b"},
        {"\tx", 4, 3, " x"},
        {"abcd\tx", 4, 0, "abcd    x"},
        {"ab\n\tx\r\t", 4, 2, "ab\n    x\r    "},
        {"\tx", 8, 0, "        x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, untab(c.text, c.width, c.column)) << cEscape(c.text);
}

TEST(LineEditing, FixLineTermination) {
    // Either order of the two characters counts as one line end. Pairs are taken from the left, so
    // "\r\n\r\n" gives two newlines; pairing the middle "\n\r" first would give three.
    struct Case {
        std::string text, result;
    } cases[] = {
        {"a\r\n\n\rb\r", "a\n\nb\n"},
        {"\r\r", "\n\n"},
        {"\n\n", "\n\n"},
        {"\r\n\r\n", "\n\n"},
        {"\n\r\n", "\n\n"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, fixLineTermination(c.text)) << cEscape(c.text);
}

TEST(LineEditing, Trim) {
    // The set lists single characters to strip, and an empty set strips nothing. A text made only
    // of such characters becomes empty even when just one end is trimmed.
    struct Case {
        std::string text, set;
        bool start, end;
        std::string result;
    } cases[] = {
        {"  a b  ", " ", true, false, "a b  "},
        {"  a b  ", " ", false, true, "  a b"},
        {"  a b  ", " ", true, true, "a b"},
        {"  a b  ", " ", false, false, "  a b  "},
        {"xxx", "x", true, true, ""},
        {"xxx", "x", false, true, ""},
        {"\t\r\n a \n", " \t\r\n", true, true, "a"},
        {"abc", "", true, true, "abc"},
        {"", " ", true, true, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, trim(c.text, c.set, c.start, c.end)) << cEscape(c.text);
    EXPECT_EQ("a", trim(" \ta\r\n")) << "white space at both ends by default";
}

TEST(LineEditing, AddToReasonString) {
    // Long names are joined with ", " unless the reason is still empty, and an unset one adds
    // nothing. Abbreviated names are appended with no separator, and an unset one adds "..", as
    // long as "sh".
    struct Case {
        std::string reason;
        bool set, abbreviated;
        std::string result;
    } cases[] = {
        {"", true, false, "long"},
        {"first", true, false, "first, long"},
        {"X", true, true, "Xsh"},
        {"X", false, true, "X.."},
        {"X", false, false, "X"},
    };
    for (const Case &c : cases) {
        // The helper edits its argument in place, so it works on a copy of the const row.
        std::string reason = c.reason;
        add_to_reason_string(reason, c.set, c.abbreviated, "sh", "long");
        EXPECT_EQ(c.result, reason);
    }
}

TEST(LineEditing, CopyEdit) {
    // Matches are taken from the left without overlap, so "aaa" with "aa" to "b" gives "ba".
    // Replaced text is not searched again; otherwise "a" to "aa" would never finish. An empty
    // search string leaves the text as it is.
    struct Case {
        std::string text, from, to, result;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"aaaa", "aa", "b", "bb"},
        {"aaa", "aa", "b", "ba"},
        {"abcabc", "bc", "", "aa"},
        {"abc", "x", "y", "abc"},
        {"abc", "", "y", "abc"},
        {"", "a", "b", ""},
        {"x.y.z", ".", "::", "x::y::z"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, copyEdit(c.text, c.from, c.to)) << c.text << " " << c.from;
}

TEST(Splitting, SplitAtText) {
    // The limit is the greatest number of parts, and the last part keeps the rest uncut: "a,,b,"
    // at 2 gives "a" and ",b,". An empty text gives no parts, whereas "," gives two empty ones. An
    // empty separator cuts after each character and, if the limit allows, ends with one empty
    // part. Trimming follows the cutting, so a part can become empty but is not dropped.
    struct Case {
        std::string separator, text;
        std::size_t limit;
        bool trim;
        Strings parts;
    } cases[] = {
        {",", "a,,b,", 100, false, {"a", "", "b", ""}},
        {",", "a,,b,", 2, false, {"a", ",b,"}},
        {",", "a,,b,", 1, false, {"a,,b,"}},
        {",", "a,,b,", 0, false, {}},
        {",", "", 5, false, {}},
        {",", ",", 5, false, {"", ""}},
        {"::", "a::b:c::", 10, false, {"a", "b:c", ""}},
        {",", " a , b\t,\n", 10, true, {"a", "b", ""}},
        {",", "abc", 10, false, {"abc"}},
        {"", "abc", 1, false, {"abc"}},
        {"", "abc", 2, false, {"a", "bc"}},
        {"", "abc", 3, false, {"a", "b", "c"}},
        {"", "abc", 4, false, {"a", "b", "c", ""}},
        {"", "abc", 9, false, {"a", "b", "c", ""}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.parts, split(c.separator, c.text, c.limit, c.trim))
            << c.separator << " | " << c.text << " | " << c.limit;
    EXPECT_EQ((Strings{"a", "", "b", ""}), split(',', "a,,b,"));
    EXPECT_EQ((Strings{"a", "b ,c"}), split(' ', "a b ,c", 2));
}

// split with a non-empty separator, a non-empty text and a limit of 1 or more cuts as
// Python's str.split with maxsplit one less than the limit; the trim flag strips as
// str.strip(" \t\r\n").
TEST(Splitting, SplitMatchesPython) {
    LinearCongruentialGenerator rng(7);
    // The comma appears twice to make cuts more frequent. Taking the index modulo 8 leaves out the
    // closing NUL.
    const char alphabet[] = ",;, \t\nab";
    std::string input, expected;
    for (int i = 0; i < 300; ++i) {
        std::string separator = rng.next(2) == 0 ? ",;" : std::string(1, ",; "[rng.next(64) % 3]);
        std::string text;
        // The length runs from 1 to 12. An empty text must not occur, because Python returns one
        // empty part where split returns none, and its empty hex field would also vanish in
        // line.split().
        for (std::uint64_t n = 1 + rng.next(64) % 12; n > 0; --n)
            text += alphabet[rng.next(64) % 8];
        // Starts at 1 because a limit of 0 would become maxsplit -1, which Python takes as no
        // limit.
        std::size_t limit = 1 + rng.next(64) % 6;
        bool trimParts = rng.next(1);
        // Hexadecimal keeps the blanks, tabs and newlines of the data from breaking up the line
        // that carries the four fields.
        input += Combinatorics::digest_to_string(separator) + " " +
                 Combinatorics::digest_to_string(text) + " " + std::to_string(limit) + " " +
                 (trimParts ? "1" : "0") + "\n";
        for (const std::string &part : split(separator, text, limit, trimParts))
            expected += Combinatorics::digest_to_string(part) + ".";
        expected += "\n";
    }
    // All 300 cases go through one interpreter run, one line each way per case.
    TestSupport::ProgramResult r = TestSupport::runPython(
        "import sys\n"
        "for line in sys.stdin:\n"
        "    sep, text, limit, trim = line.split()\n"
        "    parts = bytes.fromhex(text).split(bytes.fromhex(sep), int(limit) - 1)\n"
        "    if trim == '1':\n"
        "        parts = [p.strip(b' \\t\\r\\n') for p in parts]\n"
        "    print(''.join(p.hex() + '.' for p in parts))\n",
        input);
    ASSERT_EQ(0, r.exitStatus);
    EXPECT_EQ(expected, r.output);
}

TEST(Splitting, SplitStringIntoStringsSkipsEmptyPieces) {
    // Empty pieces are skipped, except that whatever follows the last separator is kept even when
    // empty. So "a,,b," ends with "", and ",," gives a single empty piece.
    struct Case {
        std::string text;
        Strings pieces;
    } cases[] = {
        {"a,,b,", {"a", "b", ""}},
        {"", {""}},
        {",a", {"a"}},
        {"a,b", {"a", "b"}},
        {",,", {""}},
        {"a", {"a"}},
    };
    for (const Case &c : cases) {
        // The old element must be gone afterwards, which shows that the helper replaces the
        // contents rather than appending.
        Strings pieces = {"left over"};
        splitStringIntoStrings(c.text, ',', pieces);
        EXPECT_EQ(c.pieces, pieces) << c.text;
    }
}

TEST(Splitting, Tokenize) {
    typedef std::list<std::string> List;
    // Here inner empty pieces are kept and an empty one after the last separator is dropped, the
    // reverse of splitStringIntoStrings: "a,," gives "a" and "".
    struct Case {
        std::string text;
        List pieces;
    } cases[] = {
        {"a,b,,c", {"a", "b", "", "c"}},
        {"a,", {"a"}},
        {",a", {"", "a"}},
        {"", {}},
        {",", {""}},
        {"a,,", {"a", ""}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.pieces, tokenize(c.text, ',')) << c.text;
}

TEST(Joining, JoinCStrings) {
    const char *words[] = {"a", "", "b"};
    char one[] = "x", two[] = "y";
    // Covers arguments of type char **, which do not convert to const char **.
    char *mutableWords[] = {one, two};
    EXPECT_EQ("a, , b", join(", ", words, 3));
    EXPECT_EQ("a", join(", ", words, 1));
    EXPECT_EQ("", join(", ", words, 0));
    EXPECT_EQ("x-y", join("-", mutableWords, 2));
    EXPECT_EQ("a|", join_range("|", words, words + 2));
    std::vector<const char *> v = {"p", "q", "r"};
    EXPECT_EQ("p q r", join_range(" ", v.begin(), v.end()));
    EXPECT_EQ("", join_range(" ", v.begin(), v.begin()));
}

TEST(Joining, ListToString) {
    std::list<std::string> list = {"a", "b"};
    Strings vector = {"a", "b"};
    // Each element is followed by a blank, the last included, and the flag adds a newline after
    // that blank.
    EXPECT_EQ("a b ", listToString(list, false));
    EXPECT_EQ("a \nb \n", listToString(list, true));
    EXPECT_EQ("a b ", listToString(vector, false));
    EXPECT_EQ("a \nb \n", listToString(vector, true));
    EXPECT_EQ("", listToString(std::list<std::string>(), true));
    EXPECT_EQ("-2147483648 0 2147483647 ", listToString(std::list<int>{INT32_MIN, 0, INT32_MAX}));
    EXPECT_EQ("7 \n", listToString(std::list<int>{7}, true));
}

TEST(Lines, StringToList) {
    // Empty lines are dropped, but a line holding only a blank is kept.
    typedef std::list<std::string> List;
    struct Case {
        std::string text;
        List lines;
    } cases[] = {
        {"a\n\nb", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"single", {"single"}},
        {"", {}},
        {"\n\n", {}},
        {"a\n", {"a"}},
        {" \n", {" "}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.lines, stringToList(c.text)) << cEscape(c.text);
}

TEST(Lines, RemoveRedundantSubstrings) {
    // The lines come back sorted and without duplicates, each followed by a blank in place of its
    // newline.
    struct Case {
        std::string text, result;
    } cases[] = {
        {"b\na\nb\n", "a b "},
        {"", ""},
        {"x", "x "},
        {"c\nb\na\nc\n\nb", "a b c "},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, removeRedundantSubstrings(c.text)) << cEscape(c.text);
        // Both spellings of the name must give the same result.
        EXPECT_EQ(c.result, removeRedundentSubstrings(c.text)) << cEscape(c.text);
    }
}

TEST(Lines, RemovePseudoRedundantSubstrings) {
    // Lines of equal length that differ only in their first digit are merged, and the one with the
    // greatest digit stays: r7a, r3a and r5a leave r7a, while r3b differs later and remains. The
    // result is sorted, so r3b comes first.
    struct Case {
        std::string text, result;
    } cases[] = {
        {"eax1\neax2\nebx", "eax2 ebx "},
        {"r7a\nr3a\nr5a\nr3b", "r3b r7a "},
        {"x1y2\nx1y3", "x1y2 x1y3 "}, // only the first digit is merged
        {"a1\nab1", "a1 ab1 "},       // lengths differ
        {"a1\n1a", "1a a1 "},         // first digits at other places
        {"a1\na$", "a$ a1 "},         // a marker is not a digit
        {"no digits\nno digits", "no digits "},
        {"", ""},
        // A '$' before the first digit (an immediate in assembly text) stays where it is.
        {"movl $1\nmovl $2\nmovl $x", "movl $2 movl $x "},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, removePseudoRedundantSubstrings(c.text)) << cEscape(c.text);
        EXPECT_EQ(c.result, removePseudoRedundentSubstrings(c.text)) << cEscape(c.text);
    }
}

} // namespace

namespace {

// Random texts over a small alphabet rich in the bytes the helpers treat specially.
std::string randomText(LinearCongruentialGenerator &rng) {
    static const char alphabet[] = "ab1 2\t\n\r$,\\\"<&\x01\xff";
    std::string text;
    // Lengths run from 0 to 23, so empty texts occur and the properties must hold for them too.
    for (std::uint64_t n = rng.next(64) % 24; n > 0; --n)
        text += alphabet[rng.next(64) % (sizeof alphabet - 1)];
    return text;
}

TEST(TextProperties, HoldForRandomTexts) {
    LinearCongruentialGenerator rng(31);
    for (int i = 0; i < 3000; ++i) {
        std::string text = randomText(rng);
        std::string escaped = cEscape(text);

        std::string fixed = fixLineTermination(text);
        EXPECT_EQ(std::string::npos, fixed.find('\r')) << escaped;

        // Widths run from 1 to 9 and starting columns from 0 to 4. As 9 and 5 share no factor,
        // every pairing turns up within 45 rounds.
        std::string untabbed = untab(text, 1 + i % 9, i % 5);
        EXPECT_EQ(std::string::npos, untabbed.find('\t')) << escaped;

        std::string oneLine = makeOneLine(text, " ");
        EXPECT_EQ(std::string::npos, oneLine.find_first_of("\r\n")) << escaped;

        std::string trimmed = trim(text);
        // front and back are undefined on an empty string, which is what a text of white space
        // alone trims to.
        if (!trimmed.empty()) {
            EXPECT_EQ(std::string::npos, std::string(" \t\r\n").find(trimmed.front())) << escaped;
            EXPECT_EQ(std::string::npos, std::string(" \t\r\n").find(trimmed.back())) << escaped;
            EXPECT_NE(std::string::npos, text.find(trimmed)) << escaped;
        }

        // Cutting at a separator and joining with it gives the text back.
        std::vector<std::string> parts = split(",", text);
        std::vector<const char *> cParts;
        // The loop variable must be a reference: c_str of a copy would dangle, while these
        // pointers stay good as long as parts is left unchanged.
        for (const std::string &part : parts)
            cParts.push_back(part.c_str());
        EXPECT_EQ(text, join(",", cParts.data(), cParts.size())) << escaped;

        // Every prefix follows a line end (or starts the text), and without them the text is
        // unchanged; the alphabet has no '#'.
        std::string prefixed = prefixLines(text, "#", true, false);
        // The test for position 0 comes first, so that p - 1 is not formed there.
        for (std::size_t p = prefixed.find('#'); p != std::string::npos; p = prefixed.find('#', p + 1))
            EXPECT_TRUE(p == 0 || prefixed[p - 1] == '\n' || prefixed[p - 1] == '\r') << escaped;
        EXPECT_EQ(text, copyEdit(prefixed, "#", "")) << escaped;

        // Replacing a text with itself must end and change nothing.
        EXPECT_EQ(copyEdit(text, "a", "a"), text);
        std::string noOnes = copyEdit(text, "1", "");
        EXPECT_EQ(std::string::npos, noOnes.find('1')) << escaped;

        for (const std::string &line : stringToList(text)) {
            EXPECT_FALSE(line.empty());
            EXPECT_EQ(std::string::npos, line.find('\n'));
        }
        // The result is dropped; the call only has to return for such input, as does decode_base64
        // on the raw text below.
        removePseudoRedundantSubstrings(text);
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        // The flag alternates between rounds, and both encoded forms must decode to the same
        // bytes.
        EXPECT_EQ(bytes, decode_base64(encode_base64(bytes, i % 2 == 0))) << escaped;
        decode_base64(text);
    }
}

} // namespace
