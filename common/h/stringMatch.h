// Matching of names: a demangled function signature shortened to its name, POSIX regular
// expressions, prefixes and suffixes.
#ifndef COMMON_STRINGMATCH_H
#define COMMON_STRINGMATCH_H

#include <cstddef>
#include <string>

/** Writes into @p result (of @p resultSize bytes, terminator included) the function name of
 *  the demangled @p signature, without return type and parameter list: "int ns::f(int)" gives
 *  "ns::f". A name longer than the buffer is cut to fit. */
void dedemangle(char *signature, char *result, std::size_t resultSize);

/** True when the POSIX basic regular expression @p pattern matches anywhere in @p text,
 *  ignoring case unless @p caseSensitive; false for a pattern that does not compile. */
bool regexEquiv(const std::string &pattern, const std::string &text, bool caseSensitive);

/** True when @p text is not empty and begins with @p prefix. */
bool prefixed_by(const std::string &text, const std::string &prefix);
bool prefixed_by(const std::string &text, const char *prefix);

/** True when @p text is not empty and ends with @p suffix. */
bool suffixed_by(const std::string &text, const std::string &suffix);
bool suffixed_by(const std::string &text, const char *suffix);

#endif
