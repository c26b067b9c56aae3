// libdwfl's view of a live process: a session attached to it and the function of each frame of
// a thread's walk. Shared by the test controller's stack walk and the reference walk that the
// stack walker is compared with.
#ifndef TESTS_SUPPORT_DWFLSESSION_H
#define TESTS_SUPPORT_DWFLSESSION_H

#include <elfutils/libdwfl.h>
#include <string>
#include <sys/types.h>

namespace TestSupport {

/** A libdwfl session attached to @p pid, its files found locally; null when it could not
 *  attach, with libdwfl's reason in @p error when given. @p assumeStopped: the caller traces
 *  the process and has stopped it. dwfl_end detaches. */
inline Dwfl *attachDwfl(pid_t pid, bool assumeStopped, std::string *error = nullptr) {
    static char *debuginfoPath = nullptr;
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf,
                                             dwfl_standard_find_debuginfo, nullptr,
                                             &debuginfoPath};
    Dwfl *dwfl = dwfl_begin(&callbacks);
    if (!dwfl) {
        if (error)
            *error = dwfl_errmsg(-1);
        return nullptr;
    }
    dwfl_report_begin(dwfl);
    if (dwfl_linux_proc_report(dwfl, pid) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0 ||
        dwfl_linux_proc_attach(dwfl, pid, assumeStopped) != 0) {
        if (error)
            *error = dwfl_errmsg(-1);
        dwfl_end(dwfl);
        return nullptr;
    }
    return dwfl;
}

/** The pc of @p frame in @p pc and the symbol of the function holding it in @p name (null when
 *  unknown); a return address is looked up at the call before it. False when libdwfl gives the
 *  frame no pc. */
inline bool frameFunction(Dwfl *dwfl, Dwfl_Frame *frame, Dwarf_Addr &pc, const char *&name) {
    bool activation = false;
    if (!dwfl_frame_pc(frame, &pc, &activation))
        return false;
    Dwarf_Addr lookup = activation ? pc : pc - 1;
    Dwfl_Module *module = dwfl_addrmodule(dwfl, lookup);
    name = module ? dwfl_module_addrname(module, lookup) : nullptr;
    return true;
}

} // namespace TestSupport

#endif
