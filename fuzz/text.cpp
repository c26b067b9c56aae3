// Fuzz target of the text helpers: the string utilities' escaping, line editing, splitting,
// file-name and Base64 operations and the name matching of demangled signatures and patterns.
// The input up to its first zero byte is the text, the rest a second text (a prefix, a
// separator, a pattern); the first byte also picks the small numeric arguments. Results that
// the operations promise (round trips, no tab left after untab, ...) are checked as well.

#include "Check.h"
#include "omber/util/StringUtility.h"
#include "stringMatch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the text helpers over two strings and a number cut from the input and traps when a result
// breaks a promise. LLVMFuzzerTestOneInput does the cutting and calls six groups of helpers in
// turn; they share nothing but these arguments, so their order does not matter. A result inside
// check is a tested promise, while a call cast to void is run for crashes alone.
void lineHelpers(const std::string &text, const std::string &other, unsigned knob) {
    using namespace StringUtility;
    for (char c : text) {
        // Characters that are not hexadecimal digits must also map into 0 to 15.
        int v = hexadecimalToInt(c);
        check(v >= 0 && v < 16);
        (void)isNumber(c);
        (void)isxNumber(c);
        (void)isMarker(c);
    }
    check(convertToLowerCase(text).size() == text.size());
    (void)isLineTerminated(text);
    (void)cEscape(text);
    (void)htmlEscape(text);
    (void)escapeNewLineCharaters(text);
    (void)prefixLines(text, other, knob & 1, knob & 2);
    (void)indentMultilineString(text, 1 + knob % 9);
    (void)makeOneLine(text, other);
    // The two remainders vary separately and can be zero: a knob of 58 gives 58 % 5 = 3 and 58 / 5
    // % 7 = 11 % 7 = 4.
    std::string untabbed = untab(text, knob % 5, knob / 5 % 7);
    check(untabbed.find('\t') == std::string::npos);
    check(fixLineTermination(text).find('\r') == std::string::npos);
    (void)trim(text, other, knob & 1, knob & 2);
    (void)trim(text);
    std::string reason;
    add_to_reason_string(reason, knob & 1, knob & 2, other, text);
    (void)copyEdit(text, other, "#");
    (void)removeRedundantSubstrings(text);
    (void)removePseudoRedundantSubstrings(text);
}

void splitting(const std::string &text, const std::string &other, unsigned knob) {
    using namespace StringUtility;
    std::vector<std::string> parts = split(other, text);
    if (!text.empty() && !other.empty()) {
        std::string joined;
        // Joining restores the text only if empty parts are kept: "a," split at "," must give "a"
        // and "", since "a" alone would join without the comma.
        for (std::size_t i = 0; i < parts.size(); ++i)
            joined += (i ? other : "") + parts[i];
        check(joined == text);
    }
    // A limit of zero, reached when knob is a multiple of four, must give no parts at all.
    check(split(other, text, knob % 4).size() <= knob % 4);
    (void)split(other, text, 1 + knob % 5, true);
    (void)split(other.empty() ? ',' : other[0], text, 1 + knob % 5);
    std::vector<std::string> pieces;
    splitStringIntoStrings(text, other.empty() ? ',' : other[0], pieces);
    (void)tokenize(text, other.empty() ? ',' : other[0]);
    (void)listToString(stringToList(text), knob & 1);
}

void fileNames(const std::string &text) {
    using namespace StringUtility;
    (void)fileNameSuffix(text);
    (void)stripFileSuffixFromFileName(text);
    std::string base = stripPathFromFileName(text);
    check(base == "/" || base.find('/') == std::string::npos);
    (void)getPathFromFileName(text);
    check(generate_checksum(text) <= 0xffff);
}

void base64(const std::string &text) {
    using namespace StringUtility;
    // Arbitrary text need not be valid Base64, so the round trip starts from the decoded bytes and
    // is not compared with the text.
    std::vector<std::uint8_t> bytes = decode_base64(text);
    check(decode_base64(encode_base64(bytes, true)) == bytes);
    check(decode_base64(encode_base64(bytes, false)) == bytes);
    std::vector<std::uint8_t> raw(text.begin(), text.end());
    check(decode_base64(encode_base64(raw)) == raw);
}

void linesWithOrigins(const std::string &text, const std::string &other, unsigned knob) {
    using namespace StringUtility;
    FileWithLineNumbers lines;
    std::vector<std::string> pieces = split('\n', text);
    // Bit i of knob decides whether line i, counted from zero and below eight, carries a file
    // name: a knob of 5 (binary 101) names the first and third lines.
    for (std::size_t i = 0; i < pieces.size(); ++i)
        lines.emplace_back(pieces[i], i < 8 && (knob >> i & 1) ? "f" : "", std::uint32_t(i + 1));
    FileWithLineNumbers replacement(lines.begin(), lines.begin() + std::min<std::size_t>(2, lines.size()));
    (void)toString(copyEdit(lines, other, replacement), "out", int(knob) - 128);
    (void)toString(copyEdit(lines, other, "x"), "out", 0);
}

void nameMatching(const std::string &text, const std::string &other, unsigned knob) {
    // Signature and result in blocks of exactly their size, so that writing past either is
    // caught.
    std::unique_ptr<char[]> signature(new char[text.size() + 1]);
    std::memcpy(signature.get(), text.c_str(), text.size() + 1);
    // Sizes 0 to 16 are often too small for the signature, so dedemangle has to cut its result to
    // fit. With size 0 there is no room for a terminator, so the length is not checked.
    const std::size_t resultSize = knob % 17;
    std::unique_ptr<char[]> result(new char[resultSize ? resultSize : 1]);
    dedemangle(signature.get(), result.get(), resultSize);
    if (resultSize)
        check(std::strlen(result.get()) < resultSize);
    (void)regexEquiv(other, text, knob & 1);
    (void)prefixed_by(text, other);
    (void)suffixed_by(text, other);
    (void)prefixed_by(text, other.c_str());
    (void)suffixed_by(text, other.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    const char *zero = static_cast<const char *>(std::memchr(bytes, 0, size));
    std::string text(bytes, zero ? zero : bytes + size);
    std::string other = zero ? std::string(zero + 1, bytes + size) : std::string();
    // This byte is not taken off the text: an input that begins with 'a' has a knob of 97 and a
    // text that still begins with 'a'.
    const unsigned knob = size ? data[0] : 0;
    lineHelpers(text, other, knob);
    splitting(text, other, knob);
    fileNames(text);
    base64(text);
    linesWithOrigins(text, other, knob);
    nameMatching(text, other, knob);
    return 0;
}
