#include "MachSyscall.h"

namespace Travex {

std::string MachSyscall::nameLookup(Platform platform, SyscallIDPlatform number) {
    struct Known {
        Architecture arch;
        SyscallIDPlatform number;
        const char *name;
    };
    static const Known known[] = {
        {Arch_x86_64, 0, "read"},  {Arch_x86_64, 1, "write"}, {Arch_x86_64, 60, "exit"},
        {Arch_ppc64, 1, "exit"},   {Arch_ppc64, 3, "read"},   {Arch_ppc64, 4, "write"},
        {Arch_ppc32, 1, "exit"},   {Arch_ppc32, 4, "write"},
    };
    if (platform.os == OS_linux)
        for (const Known &k : known)
            if (k.arch == platform.arch && k.number == number)
                return k.name;
    return "<unknown>";
}

MachSyscall MachSyscall::makeFromPlatform(Platform platform, SyscallIDPlatform number) {
    return MachSyscall(platform, number, nameLookup(platform, number));
}

} // namespace Travex
