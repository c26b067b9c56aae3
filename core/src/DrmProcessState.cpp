/*
 * Reads memory and registers of the calling process, of another process held stopped under ptrace,
 * or of an ELF file's segments, behind one interface. The static create functions pick the kind
 * and return a new object, or null when the process or file cannot be taken. Process objects also
 * own a library tracker, which maps an address to the library holding it and reads memory back
 * through that same object. The tracker sets up its translation on the first lookup.
 */
#include "DrmProcessState.h"

#include "ElfFileHeaders.h"
#include "addrtranslate-sysv.h"
#include "drummelErrors.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Travex {
namespace Drummel {

namespace {

// Reads another process's memory (or our own) without ever faulting: a page that is not mapped
// makes the read fail.
bool readProcess(pid_t pid, void *dest, Address source, std::size_t size) {
    iovec local{dest, size};
    iovec remote{reinterpret_cast<void *>(source), size};
    // A read can stop short at an unmapped page and return a smaller count, which is treated as
    // failure. The sign is tested first because -1 would turn into a huge unsigned number.
    ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    return n >= 0 && static_cast<std::size_t>(n) == size;
}

// The translation reads the process through the process state.
class StateReader : public ProcessReader {
public:
    explicit StateReader(ProcessState *proc) : proc_(proc) {}
    bool start() override { return true; }
    bool isAsync() override { return false; }
    bool ReadMem(Address addr, void *buffer, unsigned size) override {
        return proc_->readMem(buffer, addr, size);
    }
    bool GetReg(const MachRegister &, MachRegisterVal &) override { return false; }
    bool done() override { return true; }

private:
    ProcessState *proc_;
};

class LocalProcess : public ProcessState {
public:
    // The tracker only stores the pointer here and does not call back until its first lookup, so
    // it can be given an object still under construction.
    LocalProcess() : ProcessState(getpid()) { tracker_.reset(new LibraryTracker(this)); }
    bool readMem(void *dest, Address source, std::size_t size) override {
        return readProcess(pid_, dest, source, size);
    }
    // The walker's own registers are taken where the walk starts, not here.
    bool getRegValue(MachRegister, THR_ID, MachRegisterVal &) override { return false; }
};

// A process stopped under ptrace; its registers as it stopped.
class TracedProcess : public ProcessState {
public:
    TracedProcess(pid_t pid, const user_regs_struct &regs, bool launched)
        : ProcessState(pid), regs_(regs), launched_(launched) {
        tracker_.reset(new LibraryTracker(this));
    }
    ~TracedProcess() override {
        // A process we started goes with the walker; one we attached to is let go.
        if (launched_) {
            kill(pid_, SIGKILL);
            int status;
            // Reaps the killed child, which would otherwise stay behind as a zombie.
            waitpid(pid_, &status, 0);
        } else {
            ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
        }
    }
    bool readMem(void *dest, Address source, std::size_t size) override {
        return readProcess(pid_, dest, source, size);
    }
    // Answers from the registers saved at the stop, whatever thread is named. Only the three
    // registers that a walk starts from are known.
    bool getRegValue(MachRegister reg, THR_ID, MachRegisterVal &val) override {
        if (reg == x86_64::rip)
            val = regs_.rip;
        else if (reg == x86_64::rsp)
            val = regs_.rsp;
        else if (reg == x86_64::rbp)
            val = regs_.rbp;
        else
            return false;
        return true;
    }

private:
    user_regs_struct regs_;
    bool launched_;
};

// The loadable segments of a file at their addresses.
class FileImage : public ProcessState {
public:
    FileImage(std::vector<char> bytes, const StandIn::ElfFileHeaders &headers)
        : ProcessState(0), bytes_(std::move(bytes)), headers_(headers) {}
    bool readMem(void *dest, Address source, std::size_t size) override {
        for (const StandIn::ElfSegment &s : headers_.segments) {
            // Limits are compared by subtraction, since a sum could wrap. For vaddr 0x1000, filesz
            // 0x100 and offset 0x200, 8 bytes at 0x10f8 just fit and come from file offset 0x2f8;
            // at 0x10f9 only 7 are left, so the segment is passed over. Memory past filesz, such
            // as zero-filled data, cannot be read.
            if (s.type != PT_LOAD || source < s.vaddr || source - s.vaddr > s.filesz ||
                size > s.filesz - (source - s.vaddr))
                continue;
            Address at = s.offset + (source - s.vaddr);
            if (at > bytes_.size() || size > bytes_.size() - at)
                return false;
            std::memcpy(dest, bytes_.data() + at, size);
            return true;
        }
        return false;
    }
    bool getRegValue(MachRegister, THR_ID, MachRegisterVal &) override { return false; }
    Architecture getArchitecture() override {
        return headers_.addrSize == 4 ? Arch_x86 : Arch_x86_64;
    }

private:
    std::vector<char> bytes_;
    StandIn::ElfFileHeaders headers_;
};

// Waits for the next state change, again if a signal interrupts the wait. False also covers a
// process that exited instead of stopping, which is how a failed exec in createLaunched shows up.
bool waitForStop(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, __WALL) < 0)
        if (errno != EINTR)
            return false;
    return WIFSTOPPED(status);
}

} // namespace

ProcessState::ProcessState(pid_t pid) : pid_(pid) {}

ProcessState::~ProcessState() {}

ProcessState *ProcessState::createLocal() {
    return new LocalProcess;
}

ProcessState *ProcessState::createAttached(pid_t pid) {
    if (pid <= 0 || ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0) {
        setLastError(err_attach, "Could not attach to the process");
        return nullptr;
    }
    user_regs_struct regs;
    // Attaching only requests a stop; the registers can be read once the wait has seen it.
    if (!waitForStop(pid) || ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) {
        ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        setLastError(err_attach, "Could not stop the process");
        return nullptr;
    }
    return new TracedProcess(pid, regs, false);
}

ProcessState *ProcessState::createLaunched(const std::string &exec,
                                           const std::vector<std::string> &argv) {
    // Built before the fork, so that the child has nothing to do but ptrace, exec and exit. The
    // pointers refer to argv's own strings, and execv needs the closing null.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        setLastError(err_attach, "Could not start the process");
        return nullptr;
    }
    if (pid == 0) {
        // Being traced makes a successful exec stop the child before the new program's first
        // instruction, and the parent waits for that stop.
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(exec.c_str(), args.data());
        // Leaves without running the exit handlers or flushing the stdio buffers inherited from
        // the parent.
        _exit(127);
    }
    user_regs_struct regs;
    if (!waitForStop(pid) || ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) {
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        setLastError(err_attach, "Could not start the process");
        return nullptr;
    }
    return new TracedProcess(pid, regs, true);
}

ProcessState *ProcessState::createFileImage(const std::string &path) {
    StandIn::ElfFileHeaders headers;
    if (!StandIn::readElfFileHeaders(path, headers))
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return new FileImage(std::move(bytes), headers);
}

LibraryTracker::LibraryTracker(ProcessState *proc) : proc_(proc) {}

LibraryTracker::~LibraryTracker() {}

bool LibraryTracker::getLibraryAtAddr(Address addr, std::pair<std::string, Address> &lib) {
    // The address translation shares one unlocked file cache among all processes' trackers:
    // trackers of walkers in several threads take turns.
    static std::mutex *lock = new std::mutex;
    std::lock_guard<std::mutex> guard(*lock);
    if (!translate_) {
        // The translation is given a raw pointer to the reader, so the reader is created first and
        // kept as a member.
        reader_.reset(new StateReader(proc_));
        translate_.reset(new AddressTranslateSysV(proc_->getProcessId(), reader_.get(), nullptr));
    }
    if (!refreshed_) {
        refreshed_ = true;
        translate_->refresh();
    }
    LoadedLib *found = nullptr;
    if (!translate_->getLibAtAddress(addr, found)) {
        // Libraries loaded since the last look are found after a fresh one.
        translate_->refresh();
        if (!translate_->getLibAtAddress(addr, found))
            return false;
    }
    // The second value is the load address, which callers subtract from an address to get its
    // offset in the library.
    lib = std::make_pair(found->getName(), found->getCodeLoadAddr());
    return true;
}

} // namespace Drummel
} // namespace Travex
