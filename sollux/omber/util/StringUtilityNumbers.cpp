/*
 * Turns integers, floating-point values, pointers and addresses into text, through
 * Boost.LexicalCast or printf-style formats. The fixed-width hexadecimal writers all end in
 * toHex2, which builds the digits first and then hands its decimal notes to appendAsmComment,
 * unsigned before signed. Nothing is kept between calls, but the process-wide locale can change
 * the decimal output.
 */
#include "omber/util/StringUtilityNumbers.h"

#include <boost/lexical_cast.hpp>

#include <cassert>
#include <cstdio>
#include <vector>

namespace StringUtility {

// The decimal forms follow the integer conversion of Boost.LexicalCast, which writes plain digits
// under the classic locale and groups them by the process-wide locale otherwise.
std::string numberToString(int value) { return boost::lexical_cast<std::string>(value); }
std::string numberToString(long value) { return boost::lexical_cast<std::string>(value); }
std::string numberToString(long long value) { return boost::lexical_cast<std::string>(value); }
std::string numberToString(unsigned int value) { return boost::lexical_cast<std::string>(value); }
std::string numberToString(unsigned long value) { return boost::lexical_cast<std::string>(value); }
std::string numberToString(unsigned long long value) { return boost::lexical_cast<std::string>(value); }

namespace {

// The whole C conversion, however long it is.
template<class T>
std::string formatted(const char *format, T value) {
    char small[64];
    int n = std::snprintf(small, sizeof small, format, value);
    if (n < 0)
        return std::string();
    // The returned length leaves out the closing NUL, so a result of exactly 64 characters was
    // already cut and needs the second pass. A double near 1e300 takes that path, with over 300
    // digits.
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, n);
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::snprintf(big.data(), big.size(), format, value);
    return std::string(big.data(), n);
}

} // namespace

std::string numberToString(double value) { return formatted("%2.2f", value); }
std::string numberToString(const void *value) { return formatted("%p", value); }

std::string intToHex(uint64_t value) { return formatted("0x%lx", static_cast<unsigned long>(value)); }

std::string toHex2(uint64_t value, size_t nbits, bool showUnsigned, bool showSigned, uint64_t threshold) {
    assert(nbits>0 && nbits<=8*sizeof value);
    char digits[2 + 16 + 1];
    std::snprintf(digits, sizeof digits, "0x%0*lx", static_cast<int>((nbits + 3) / 4),
                  static_cast<unsigned long>(value));
    std::string text = digits;

    const bool unsignedShown = showUnsigned && value >= threshold;
    if (unsignedShown)
        text = appendAsmComment(text, numberToString(static_cast<unsigned long>(value)));

    if (showSigned) {
        // With nbits 8 and value 0xff, signBit is 0x80, the OR sets bit 7 and all above it, and
        // negation leaves 1: the text becomes 0xff<-1>. Likewise 0x80 gives -128.
        const uint64_t signBit = uint64_t(1) << (nbits - 1);
        if (0 != (value & signBit)) {
            // Sign-extended from nbits bits, then negated.
            const uint64_t magnitude = -(value | ~(signBit - 1));
            // The minus sign is written separately because the magnitude of the lowest 64-bit
            // value, 2^63, fits no signed 64-bit type.
            text = appendAsmComment(text, "-" + numberToString(static_cast<unsigned long>(magnitude)));
        } else if (!unsignedShown && value >= threshold) {
            text = appendAsmComment(text, numberToString(static_cast<unsigned long>(value)));
        }
    }
    return text;
}

std::string signedToHex2(uint64_t value, size_t nbits) { return toHex2(value, nbits, false, true, 256); }

std::string unsignedToHex2(uint64_t value, size_t nbits) { return toHex2(value, nbits, true, false, 256); }

std::string addrToString(uint64_t value, size_t nbits) {
    if (0 == nbits)
        nbits = value < (uint64_t(1) << 32) ? 32 : 64;
    return toHex2(value, nbits, false, false, 256);
}

// Successive notes share one bracket: 0x1ff becomes 0x1ff<511> and then 0x1ff<511,-1>.
std::string appendAsmComment(const std::string &s, const std::string &comment) {
    if (comment.empty())
        return s;
    if (s.empty())
        return "<" + comment + ">";
    if ('>' == s[s.size() - 1])
        return s.substr(0, s.size() - 1) + "," + comment + ">";
    return s + "<" + comment + ">";
}

} // namespace StringUtility
