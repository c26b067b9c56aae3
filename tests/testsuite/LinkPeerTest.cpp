// The link's records against a controller end written in Python from the record layouts
// alone ('<II', '<IIQ', '<IIII', '<7Q'), independent of the target's header.
#include "LinkTestSupport.h"

#include <cstring>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TargetRun.h"

using namespace TargetControl;
using namespace LinkTest;

// The target runs in a forked child while the Python peer is a separate process, so a field with a
// wrong size or offset shows up as a different value in the text that one of the two prints.
TEST(LinkPeer, RecordsAsAnIndependentPeerReadsThem) {
    ScratchDir dir;
    std::string path = dir.file("peer.sock");
    RunningTarget peer(PYTHON3, {PYTHON3, LINK_PEER_SCRIPT, path}, RunOptions());
    RunResult target = runFunction([&] {
        // Waits up to 500 × 10 ms = 5 s for the peer to create its socket. Announcing the path
        // earlier could make the target connect to a name that does not exist yet.
        for (int i = 0; i < 500 && access(path.c_str(), F_OK) != 0; ++i)
            usleep(10000);
        announce("un_socket " + path);
        if (initKettrinTest(nullptr, nullptr) != 0)
            return 1;
        // The values differ from field to field, so swapped fields cannot pass. The peer prints
        // them in hex: 4321 below comes back as 0x10e1.
        send_addr addr{SEND_ADDR_CODE, 0, 0x7f00deadbeefull};
        forkinfo fork{FORKINFO_CODE, 4321, 1, 0};
        threadinfo info{THREADINFO_CODE, 11, 12, 0x7fffabcd0000ull, 0x7ffe00001000ull, 0x401234, 0x4c0010};
        if (send_message(reinterpret_cast<unsigned char *>(&addr), sizeof addr) != 0 ||
            send_message(reinterpret_cast<unsigned char *>(&fork), sizeof fork) != 0 ||
            send_message(reinterpret_cast<unsigned char *>(&info), sizeof info) != 0)
            return 2;
        syncloc sync{};
        send_addr back{};
        if (recv_message(reinterpret_cast<unsigned char *>(&sync), sizeof sync) != 0 ||
            recv_message(reinterpret_cast<unsigned char *>(&back), sizeof back) != 0)
            return 3;
        printf("%x %x %llx %d\n", sync.code, back.code, static_cast<unsigned long long>(back.addr),
               getpid());
        return 0;
    });
    RunResult p = peer.finish();
    ASSERT_EQ(target.exitCode(), 0) << target.describe() << p.describe();
    ASSERT_EQ(p.exitCode(), 0) << p.describe();
    // Only the child knows its pid, so the pid is taken from the end of its output: the text after
    // the last blank, less the newline. The exit code check above ensures that this line was
    // printed.
    std::string pid = target.out.substr(target.out.rfind(' ') + 1);
    pid.pop_back();
    EXPECT_EQ(target.out, "beef0005 beef0004 1122334455667788 " + pid + "\n");
    EXPECT_EQ(p.out, "send_pid 0xbeef0001 " + pid + "\n"
                     "send_addr 0xbeef0004 0x7f00deadbeef\n"
                     "forkinfo 0xbeef0006 0x10e1 0x1 0x0\n"
                     "threadinfo 0xbeef0007 0xb 0xc 0x7fffabcd0000 0x7ffe00001000 0x401234 0x4c0010\n");
}
