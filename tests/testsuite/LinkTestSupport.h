// What the link tests share: the framework copy they run on (C++ or, with FRAMEWORK_C, the C
// front end's), writing the connection information as the controller would, and a peer thread.
#ifndef TESTS_TESTSUITE_LINKTESTSUPPORT_H
#define TESTS_TESTSUITE_LINKTESTSUPPORT_H

#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#ifdef FRAMEWORK_C
extern "C" {
#endif
#include "ketr_mutatee_tools.h"
#ifdef FRAMEWORK_C
}
#endif

namespace LinkTest {

/** Writes the connection information into the target's MutatorSocket, its first byte last,
 *  as the controller does from outside. */
inline void announce(const std::string &info) {
    size_t n = std::min(info.size(), sizeof MutatorSocket - 1);
    for (size_t i = 1; i < n; ++i)
        MutatorSocket[i] = info[i];
    MutatorSocket[n] = '\0';
    __atomic_store_n(const_cast<char *>(&MutatorSocket[0]), info.empty() ? '\0' : info[0],
                     __ATOMIC_RELEASE);
}

/** The target's arguments, as the framework's entry point keeps them. */
inline void setArguments(const std::vector<const char *> &args) {
    static std::vector<char *> kept;
    kept.clear();
    for (const char *a : args)
        kept.push_back(const_cast<char *>(a));
    kept.push_back(nullptr);
    gargc = static_cast<int>(args.size());
    gargv = kept.data();
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace LinkTest

#endif
