// How the semantics layer writes numbers and addresses: decimal text, fixed-width hexadecimal
// with decimal comments in angle brackets, and addresses.
#ifndef STRING_UTILITY_NUMBERS_H
#define STRING_UTILITY_NUMBERS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace StringUtility {

/** Decimal text. Under a process-wide locale other than the classic one, the digits are grouped
 *  by that locale's thousands separator and grouping. */
std::string numberToString(int value);
std::string numberToString(long value);
std::string numberToString(long long value);
std::string numberToString(unsigned int value);
std::string numberToString(unsigned long value);
std::string numberToString(unsigned long long value);

/** The value with two decimals ("%2.2f"). */
std::string numberToString(double value);

/** The pointer as "%p" writes it. */
std::string numberToString(const void *value);

/** "0x" and lower-case hexadecimal digits without leading zeros. */
std::string intToHex(uint64_t value);

/** "0x" and one lower-case hexadecimal digit per started group of four bits of @p nbits
 *  (more when the value has set bits above @p nbits), then optional decimal comments:
 *  the unsigned value when @p showUnsigned is set and the value is at least @p threshold; the
 *  negative value when @p showSigned is set and bit nbits - 1 is set, else the unsigned value
 *  when @p showSigned is set, the value is at least @p threshold and no unsigned comment was
 *  written. @p nbits must lie in 1..64. */
std::string toHex2(uint64_t value, size_t nbits, bool showUnsigned, bool showSigned, uint64_t threshold);

/** toHex2 with the signed comment, threshold 256. */
std::string signedToHex2(uint64_t value, size_t nbits);

/** toHex2 with the unsigned comment, threshold 256. */
std::string unsignedToHex2(uint64_t value, size_t nbits);

/** An address without comments, @p nbits wide; with @p nbits 0, 32 bits wide below 2^32 and
 *  64 bits wide from there on. */
std::string addrToString(uint64_t value, size_t nbits = 0);

/** @p s with @p comment in angle brackets, joining a bracket that ends @p s. */
std::string appendAsmComment(const std::string &s, const std::string &comment);

} // namespace StringUtility

#endif
