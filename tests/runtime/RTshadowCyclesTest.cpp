/*
 * Checks two unrelated parts of the runtime: the nesting counter that decides when a thread
 * callback is made, and the clock rate taken from the processor information file. The callback
 * side uses a stub that counts its calls and logs their arguments. The clock side compares with a
 * separate parse of the same file, then hides that file behind one without a clock line.
 */
#include "RTcommon.h"
#include "RTplatform.h"

#include "../common/ChildRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// The counter goes 0, 1, 2, 1, 0 over the four calls, and only the first and last of them reach
// the callback. The nested pair swaps a and c, so a log entry taken from the wrong call would show
// c as its address. The first argument 2 acts as a return, just as 0 does.
TEST(RuntimeShadow, CallbackOnOutermostEntryAndReturn) {
    TRAVEXstopThreadCalls = 0;
    RTuntranslatedEntryCounter = 0;
    void *a = reinterpret_cast<void *>(0x10), *b = reinterpret_cast<void *>(0x20),
         *c = reinterpret_cast<void *>(0x30);
    RThandleShadow(1, a, b, c);
    RThandleShadow(1, c, b, a);
    RThandleShadow(0, c, b, a);
    RThandleShadow(2, a, b, c);
    ASSERT_EQ(TRAVEXstopThreadCalls, 2);
    EXPECT_EQ(TRAVEXstopThreadLog[0].pointAddr, a);
    EXPECT_EQ(TRAVEXstopThreadLog[0].callbackId, b);
    EXPECT_EQ(TRAVEXstopThreadLog[0].calculation, c);
    EXPECT_EQ(TRAVEXstopThreadLog[0].entering, 1);
    EXPECT_EQ(TRAVEXstopThreadLog[1].pointAddr, a);
    EXPECT_EQ(TRAVEXstopThreadLog[1].entering, 0);
    // A return with nothing entered still reports the return.
    RThandleShadow(0, a, b, c);
    EXPECT_EQ(TRAVEXstopThreadCalls, 3);
    // The unmatched return leaves the counter at 0 and not at -1, so a following entry would still
    // count as the outermost.
    EXPECT_EQ(RTuntranslatedEntryCounter, 0);
}

// The first "cpu MHz" line, read independently.
double firstMhzLine() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 is a prefix test. A value of 2400.000 on such a line becomes
        // 2.4e9.
        if (line.rfind("cpu MHz", 0) != 0)
            continue;
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            return std::stod(line.substr(colon + 1)) * 1e6;
    }
    return -1.0;
}

TEST(RuntimeCycles, FirstMhzLineTimesAMillion) {
    const double want = firstMhzLine();
    EXPECT_DOUBLE_EQ(calcCyclesPerSecond_sys(), want);
    // The outer function turns the "not found" value -1 into 0.
    EXPECT_DOUBLE_EQ(calcCyclesPerSecondOS(), want == -1.0 ? 0.0 : want);
}

TEST(RuntimeCycles, NoMhzLine) {
    // The mounts are changed in a child with its own mount namespace, so the test process keeps
    // its view. Missing privileges come back as a "skip: " text, because the child can only answer
    // with a string.
    const std::string got = TestSupport::runInChild([] {
        if (unshare(CLONE_NEWNS) != 0)
            return std::string("skip: unshare: ") + std::strerror(errno);
        // Makes the mounts private first; otherwise the bind mount could spread to the namespace
        // the child came from.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("skip: private mounts: ") + std::strerror(errno);
        char path[] = "/tmp/rtcpuinfoXXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            return std::string("mkstemp failed");
        const char text[] = "processor\t: 0\nmodel name\t: a machine without a clock line\n";
        if (write(fd, text, sizeof text - 1) != ssize_t(sizeof text - 1))
            return std::string("write failed");
        close(fd);
        const int bound = mount(path, "/proc/cpuinfo", nullptr, MS_BIND, nullptr);
        // Saved before unlink, which may overwrite errno. The mount keeps the file's content
        // reachable after its name is gone.
        const int err = errno;
        unlink(path);
        if (bound != 0)
            return std::string("skip: bind mount: ") + std::strerror(err);
        return std::to_string(calcCyclesPerSecond_sys()) + " " + std::to_string(calcCyclesPerSecondOS());
    });
    if (got.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << got.substr(6);
    EXPECT_EQ(got, "-1.000000 0.000000");
}

} // namespace
