// The reporter behind the semantics layer's precondition checks: one report on standard error,
// then abort.
#include "omber/util/Assert.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace Tindle {
namespace Assert {

void fail(const char *kind, const char *condition, const std::string &note, const char *file,
          std::uint32_t line, const char *function) {
    // The report is put together first and written at once, so that it stays whole even when
    // other threads write to standard error meanwhile.
    std::string report = std::string(file ? file : "?") + ":" + std::to_string(line) + ": " +
                         (function ? function : "?") + ": " + (kind ? kind : "assertion failed");
    if (condition && *condition)
        report += std::string(": ") + condition;
    if (!note.empty())
        report += " (" + note + ")";
    report += "\n";
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
    std::abort();
}

} // namespace Assert
} // namespace Tindle
