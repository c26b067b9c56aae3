// The process-control library's public process and event objects, as far as the system-call
// makers read them: a process's architecture and operating system, an event's process and a
// system-call event's number.
#pragma once

#include "MachSyscall.h"

#include <memory>

namespace Travex {
namespace KettrinAPI {

class Process {
public:
    typedef std::shared_ptr<const Process> const_ptr;
    Process(Architecture arch, OSType os) : arch_(arch), os_(os) {}
    Architecture getArchitecture() const { return arch_; }
    OSType getOS() const { return os_; }

private:
    Architecture arch_;
    OSType os_;
};

class Event {
public:
    typedef std::shared_ptr<Event> ptr;
    explicit Event(Process::const_ptr proc) : proc_(std::move(proc)) {}
    virtual ~Event() = default;
    Process::const_ptr getProcess() const { return proc_; }

private:
    Process::const_ptr proc_;
};

class EventSyscall : public Event {
public:
    EventSyscall(Process::const_ptr proc, MachSyscall::SyscallIDPlatform number)
        : Event(std::move(proc)), number_(number) {}
    MachSyscall::SyscallIDPlatform getSyscallNumber() const { return number_; }

private:
    MachSyscall::SyscallIDPlatform number_;
};

} // namespace KettrinAPI
} // namespace Travex
