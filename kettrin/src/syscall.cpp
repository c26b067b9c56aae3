// System-call descriptions made from the process-control library's events and processes.
#include "MachSyscall.h"

#include "KettrinEvent.h"

#include <cassert>

namespace Travex {

// Takes the platform from the event's process, so the number and its looked-up name belong to the
// same architecture and OS. The event must not be null.
MachSyscall MachSyscall::makeFromEvent(const KettrinAPI::EventSyscall *ev) {
    KettrinAPI::Process::const_ptr proc = ev->getProcess();
    assert(proc);
    Platform platform{proc->getArchitecture(), proc->getOS()};
    SyscallIDPlatform number = ev->getSyscallNumber();
    return MachSyscall(platform, number, nameLookup(platform, number));
}

// Only the assert checks the process; the name is left to makeFromPlatform.
MachSyscall MachSyscall::makeFromID(KettrinAPI::Process::const_ptr proc, SyscallIDPlatform number) {
    assert(proc);
    return makeFromPlatform(Platform{proc->getArchitecture(), proc->getOS()}, number);
}

} // namespace Travex
