// Stand-in: the stack walker core's view of a process (its memory, registers, architecture and
// loaded libraries), for the walker's own process, an attached one, a new one, or an ELF file's
// image.
#ifndef CORE_DRMPROCESSSTATE_H
#define CORE_DRMPROCESSSTATE_H

#include "Address.h"
#include "Architecture.h"
#include "MachRegister.h"
#include "ProcessReader.h"

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace Travex {
class AddressTranslate;
namespace Drummel {

typedef long THR_ID;
/** The walker's default thread. */
const THR_ID NULL_THR_ID = -1;

class ProcessState;

/** Which loaded library holds an address, over the common library's address translation. */
class LibraryTracker {
public:
    explicit LibraryTracker(ProcessState *proc);
    virtual ~LibraryTracker();
    /** The library's file name and load address; false when no library holds @p addr. */
    virtual bool getLibraryAtAddr(Address addr, std::pair<std::string, Address> &lib);

private:
    ProcessState *proc_;
    std::unique_ptr<ProcessReader> reader_;        // before the translation that reads with it
    std::unique_ptr<AddressTranslate> translate_;
    bool refreshed_ = false;
};

class ProcessState {
public:
    virtual ~ProcessState();
    /** Copies @p size bytes at @p source into @p dest; false when any of them cannot be read. */
    virtual bool readMem(void *dest, Address source, std::size_t size) = 0;
    /** The registers the walk starts from (the thread as it stopped, or the caller of the
     *  walker for the walker's own process). */
    virtual bool getRegValue(MachRegister reg, THR_ID thread, MachRegisterVal &val) = 0;
    virtual Architecture getArchitecture() { return Arch_x86_64; }
    virtual THR_ID getDefaultThread() { return pid_; }
    pid_t getProcessId() const { return pid_; }
    /** Null for a file image, which loads no libraries. */
    virtual LibraryTracker *getLibraryTracker() { return tracker_.get(); }

    /** The walker's own process. */
    static ProcessState *createLocal();
    /** Another process, attached with ptrace and stopped; null (with the last error) when
     *  that is refused. */
    static ProcessState *createAttached(pid_t pid);
    /** A new process, started under ptrace and stopped at its first instruction. */
    static ProcessState *createLaunched(const std::string &exec,
                                        const std::vector<std::string> &argv);
    /** The loadable segments of an ELF file at their addresses; null when it cannot be read. */
    static ProcessState *createFileImage(const std::string &path);

protected:
    explicit ProcessState(pid_t pid);
    pid_t pid_;
    std::unique_ptr<LibraryTracker> tracker_;
};

} // namespace Drummel
} // namespace Travex

#endif
