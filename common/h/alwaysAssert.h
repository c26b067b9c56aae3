// The C assertion, kept in every build: header code is compiled with its callers' flags, and a
// caller's -DNDEBUG would otherwise remove the checks that keep a bad index from reading out of
// bounds. A failed check prints what the C library's assertion prints and aborts.
#ifndef TRAVEX_ALWAYS_ASSERT_H
#define TRAVEX_ALWAYS_ASSERT_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace Travex {

/** "program: file:line: function: Assertion `condition' failed." on standard error, then
 *  abort. */
[[noreturn]] inline void assertionFailed(const char *condition, const char *file, unsigned line,
                                         const char *function) {
    const char *program = program_invocation_short_name;
    std::fprintf(stderr, "%s%s%s:%u: %s%sAssertion `%s' failed.\n", program, *program ? ": " : "", file,
                 line, function ? function : "", function ? ": " : "", condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace Travex

#define TRAVEX_ASSERT(expr)                                                                        \
    (static_cast<bool>(expr) ? void(0)                                                             \
                             : ::Travex::assertionFailed(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))

#endif
