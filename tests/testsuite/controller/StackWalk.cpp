/*
 * Attaches libdwfl to a process and walks the listed threads one after another. onFrame() adds one
 * plain function name per frame to the Walk it is handed, and walkStacks() files the names under
 * the thread id.
 */
#include "StackWalk.h"

#include <cstdlib>
#include <cxxabi.h>

#include "../../support/DwflSession.h"

#include <elfutils/libdwfl.h>

namespace TargetControl {

namespace {

std::string plainName(const char *name) {
    if (name == nullptr)
        return "??";
    int status = 0;
    char *text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // A name the demangler refuses, such as a C function's, is kept as it is.
    std::string result = status == 0 && text != nullptr ? text : name;
    free(text);
    size_t paren = result.find('(');
    return paren == std::string::npos ? result : result.substr(0, paren);
}

struct Walk {
    Dwfl *dwfl;
    std::vector<std::string> names;
};

int onFrame(Dwfl_Frame *frame, void *arg) {
    Walk *walk = static_cast<Walk *>(arg);
    Dwarf_Addr pc = 0;
    const char *name = nullptr;
    if (!TestSupport::frameFunction(walk->dwfl, frame, pc, name))
        return DWARF_CB_ABORT;
    walk->names.push_back(plainName(name));
    // The limit of 64 frames stops an unwind that never reaches the end.
    return walk->names.size() < 64 ? DWARF_CB_OK : DWARF_CB_ABORT;
}

} // namespace

std::map<pid_t, std::vector<std::string>> walkStacks(pid_t pid, const std::vector<pid_t> &tids,
                                                     std::string &error) {
    std::map<pid_t, std::vector<std::string>> stacks;
    Dwfl *dwfl = TestSupport::attachDwfl(pid, true, &error);
    if (dwfl == nullptr)
        return stacks;
    for (pid_t tid : tids) {
        Walk walk{dwfl, {}};
        dwfl_getthread_frames(dwfl, tid, onFrame, &walk);
        // A walk that was cut short still delivers the frames gathered so far.
        stacks[tid] = walk.names;
    }
    dwfl_end(dwfl);
    return stacks;
}

} // namespace TargetControl
