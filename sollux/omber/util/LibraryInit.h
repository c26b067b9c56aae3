// The utility library's start-up check and its small process, number and line helpers.
#ifndef TINDLE_LIBRARY_INIT_H
#define TINDLE_LIBRARY_INIT_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace Tindle {

/** The start-up check that a program built against the library calls once, before anything
 *  else of the library. @p major, @p minor and @p patch are the library version the program
 *  was compiled against and @p withThreads whether it was compiled with thread support.
 *
 *  The library is version 0.1.0 and built without thread support (its pool allocator and
 *  reference counts take no locks), so any other combination would break those objects
 *  silently: it throws std::runtime_error instead, with the version checked first. Returns true;
 *  the first successful call also prepares the message facility. */
bool initializeLibrary(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
                       bool withThreads);

/** The C library's strtoll and strtoull: same arguments, results and errno. */
long long strtoll(const char *str, char **endptr, int base);
unsigned long long strtoull(const char *str, char **endptr, int base);

/** Runs @p command through the shell, as the C library's popen does; @p mode is "r" or "w".
 *  Returns null on failure, with errno set. */
FILE *popen(const std::string &command, const char *mode);

/** Waits for a command that popen started; returns its status as the C library's pclose. */
int pclose(FILE *stream);

/** A fresh name of exactly @p length lower-case letters: the number of earlier calls in this
 *  process written in base 26 with the digits a to z, padded with 'a' on the left; digits that
 *  do not fit are dropped. With length 3 the calls yield aaa, aab, ..., aaz, aba and so on.
 *  Calls from several threads at once each get a number of their own. */
std::string generateSequentialName(std::uint64_t length);

/** The next line of @p stream, its newline included; at the end of the stream the characters
 *  that are left, or the empty string when none are. A read error ends the line, and so does
 *  a line that outgrows memory. */
std::string readOneLine(FILE *stream);

} // namespace Tindle

#endif
