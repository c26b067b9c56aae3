/*
 * Builds a MachSyscall once from a syscall event and once from a process and a number, and expects
 * both to carry the same platform, number and name; a null process must stop either maker at an
 * assertion.
 */
#include "KettrinEvent.h"
#include "MachSyscall.h"

#include <gtest/gtest.h>
#include <memory>

using Travex::MachSyscall;
using namespace Travex::KettrinAPI;

namespace {

TEST(MachSyscallMakers, ForwardPlatformNumberAndName) {
    struct Row {
        Travex::Architecture arch;
        unsigned long number;
        const char *name;
    } rows[] = {
        {Travex::Arch_x86_64, 1, "write"},
        {Travex::Arch_ppc64, 1, "exit"},
        {Travex::Arch_ppc32, 4, "write"},
        {Travex::Arch_x86_64, 100000, "<unknown>"},
    };
    // Number 1 is write on x86_64 but exit on ppc64, so the name has to depend on the
    // architecture. A number without a name gives "<unknown>".
    for (const Row &row : rows) {
        auto proc = std::make_shared<const Process>(row.arch, Travex::OS_linux);
        EventSyscall ev(proc, row.number);
        for (const MachSyscall &s :
             {MachSyscall::makeFromEvent(&ev), MachSyscall::makeFromID(proc, row.number)}) {
            EXPECT_EQ(s.getPlatform().arch, row.arch);
            EXPECT_EQ(s.getPlatform().os, Travex::OS_linux);
            EXPECT_EQ(s.num(), row.number);
            EXPECT_EQ(s.name(), row.name) << row.number;
        }
    }
}

TEST(MachSyscallMakersDeathTest, MissingProcessStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EventSyscall ev(nullptr, 1);
    EXPECT_DEATH(MachSyscall::makeFromEvent(&ev), "proc");
    EXPECT_DEATH(MachSyscall::makeFromID(nullptr, 1), "proc");
}

} // namespace
