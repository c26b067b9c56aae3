// The toolkit's description of a system call: platform, number and name. The tables behind the
// names belong to the toolkit; this one knows a few Linux calls, which is all its users look up.
#pragma once

#include "Architecture.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Travex {

enum OSType : std::uint32_t { OS_none = 0, OS_linux = 1 };

struct Platform {
    Architecture arch;
    OSType os;
};

namespace KettrinAPI {
class EventSyscall;
class Process;
} // namespace KettrinAPI

class MachSyscall {
public:
    typedef unsigned long SyscallIDPlatform;

    MachSyscall(Platform platform, SyscallIDPlatform number, std::string name)
        : platform_(platform), number_(number), name_(std::move(name)) {}

    Platform getPlatform() const { return platform_; }
    SyscallIDPlatform num() const { return number_; }
    const std::string &name() const { return name_; }

    static std::string nameLookup(Platform platform, SyscallIDPlatform number);
    static MachSyscall makeFromPlatform(Platform platform, SyscallIDPlatform number);

    // Made by the process-control library from its events and processes.
    static MachSyscall makeFromEvent(const KettrinAPI::EventSyscall *ev);
    static MachSyscall makeFromID(std::shared_ptr<const KettrinAPI::Process> proc,
                                  SyscallIDPlatform number);

private:
    Platform platform_;
    SyscallIDPlatform number_;
    std::string name_;
};

} // namespace Travex
