// Violated preconditions of the semantics layer and its container library.
//
// Every check ends the process through Tindle::Assert::fail, whatever the build type. Callers
// rely on nothing after a failed check: the reporter does not return.
#ifndef TINDLE_ASSERT_H
#define TINDLE_ASSERT_H

#include <cstdint>
#include <string>

namespace Tindle {
namespace Assert {

/** Reports a violated precondition and ends the process.
 *
 *  @p kind is one of "assertion failed", "null pointer", "reached impossible state" and "not
 *  implemented yet"; @p condition the checked source text ("required: ..." or "forbidden: ...")
 *  or null when there is none; @p note a short explanation, possibly empty; @p file, @p line and
 *  @p function locate the check. */
[[noreturn]] void fail(const char *kind, const char *condition, const std::string &note,
                       const char *file, std::uint32_t line, const char *function);

} // namespace Assert
} // namespace Tindle

#define TINDLE_ASSERT_FAIL_(kind, cond, note) \
    ::Tindle::Assert::fail(kind, cond, note, __FILE__, __LINE__, __PRETTY_FUNCTION__)

/** The condition must hold. */
#define TINDLE_REQUIRE2(expr, note) \
    ((expr) ? (void)0 : TINDLE_ASSERT_FAIL_("assertion failed", "required: " #expr, note))
// The one-argument forms stringize their own argument, so that macros in the condition (NULL)
// reach the report as written.
#define TINDLE_REQUIRE(expr) \
    ((expr) ? (void)0 : TINDLE_ASSERT_FAIL_("assertion failed", "required: " #expr, ""))

/** The condition must not hold. */
#define TINDLE_FORBID2(expr, note) \
    ((expr) ? TINDLE_ASSERT_FAIL_("assertion failed", "forbidden: " #expr, note) : (void)0)
#define TINDLE_FORBID(expr) \
    ((expr) ? TINDLE_ASSERT_FAIL_("assertion failed", "forbidden: " #expr, "") : (void)0)

/** The pointer must not be null. */
#define TINDLE_NOT_NULL2(expr, note) \
    ((expr) ? (void)0 : TINDLE_ASSERT_FAIL_("null pointer", #expr, note))
#define TINDLE_NOT_NULL(expr) ((expr) ? (void)0 : TINDLE_ASSERT_FAIL_("null pointer", #expr, ""))

/** A branch that cannot be reached. */
#define TINDLE_NOT_REACHABLE(note) TINDLE_ASSERT_FAIL_("reached impossible state", nullptr, note)

/** A feature that is not built. */
#define TINDLE_NOT_IMPLEMENTED(note) TINDLE_ASSERT_FAIL_("not implemented yet", nullptr, note)

#endif
