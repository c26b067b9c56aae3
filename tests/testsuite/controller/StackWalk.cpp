#include "StackWalk.h"

#include <cstdlib>
#include <cxxabi.h>

#include <elfutils/libdwfl.h>

namespace TargetControl {

namespace {

std::string plainName(const char *name) {
    if (name == nullptr)
        return "??";
    int status = 0;
    char *text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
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
    bool activation = false;
    if (!dwfl_frame_pc(frame, &pc, &activation))
        return DWARF_CB_ABORT;
    // A return address points after its call: look up the call itself.
    Dwarf_Addr lookup = activation ? pc : pc - 1;
    Dwfl_Module *module = dwfl_addrmodule(walk->dwfl, lookup);
    walk->names.push_back(plainName(module != nullptr ? dwfl_module_addrname(module, lookup) : nullptr));
    return walk->names.size() < 64 ? DWARF_CB_OK : DWARF_CB_ABORT;
}

} // namespace

std::map<pid_t, std::vector<std::string>> walkStacks(pid_t pid, const std::vector<pid_t> &tids,
                                                     std::string &error) {
    std::map<pid_t, std::vector<std::string>> stacks;
    static char *debuginfoPath = nullptr;
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo,
                                             nullptr, &debuginfoPath};
    Dwfl *dwfl = dwfl_begin(&callbacks);
    if (dwfl == nullptr) {
        error = dwfl_errmsg(-1);
        return stacks;
    }
    if (dwfl_linux_proc_report(dwfl, pid) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0 ||
        dwfl_linux_proc_attach(dwfl, pid, true) != 0) {
        error = dwfl_errmsg(-1);
        dwfl_end(dwfl);
        return stacks;
    }
    for (pid_t tid : tids) {
        Walk walk{dwfl, {}};
        dwfl_getthread_frames(dwfl, tid, onFrame, &walk);
        stacks[tid] = walk.names;
    }
    dwfl_end(dwfl);
    return stacks;
}

} // namespace TargetControl
