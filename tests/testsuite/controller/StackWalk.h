// Stack walks of a traced target with elfutils' libdwfl, on threads the controller has
// stopped itself: for each thread, the function names of its frames, innermost first.
#ifndef TESTS_TESTSUITE_CONTROLLER_STACKWALK_H
#define TESTS_TESTSUITE_CONTROLLER_STACKWALK_H

#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace TargetControl {

/** Walks every listed thread of @p pid, which must all be in a ptrace stop of this thread's
 *  making. Names are demangled, without parameter lists; "??" where no symbol covers a pc.
 *  An empty map, with @p error set, when libdwfl cannot take the process. */
std::map<pid_t, std::vector<std::string>> walkStacks(pid_t pid, const std::vector<pid_t> &tids,
                                                     std::string &error);

} // namespace TargetControl

#endif
