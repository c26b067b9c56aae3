// Runs a piece of a test in a forked child whose address space may grow only a little beyond
// what it has, so that a reader of a device that never ends (/dev/zero) meets its out-of-memory
// path in a fraction of a second instead of filling the machine.
#ifndef TESTS_BOUNDED_MEMORY_H
#define TESTS_BOUNDED_MEMORY_H

#include "../../../common/ChildRun.h"

#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace TestSupport {

/** True when the address space can be bounded here: the address sanitizer reserves its shadow
 *  memory up front and cannot run under a bound. */
inline bool canBoundMemory() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

/** Runs @p body as runInChild does, with the address space bounded to what the child has
 *  mapped plus @p extraBytes. */
inline std::string runWithBoundedMemory(std::size_t extraBytes, const std::function<std::string()> &body) {
    return runInChild([&] {
        unsigned long pages = 0;
        if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%lu", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        if (pages == 0)
            return std::string("no /proc/self/statm");
        const rlim_t bound = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extraBytes;
        struct rlimit limit = {bound, bound};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return std::string("setrlimit failed");
        return body();
    });
}

} // namespace TestSupport

#endif
