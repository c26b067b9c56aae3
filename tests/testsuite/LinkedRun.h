// One traced run of a test target that links up with the controller: its scratch folder, its
// symbols, the controller's end of the link and the traced process, with what it left at its end.
#ifndef TESTS_TESTSUITE_LINKEDRUN_H
#define TESTS_TESTSUITE_LINKEDRUN_H

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <unistd.h>

#include "ControllerSocket.h"
#include "ElfSymbols.h"
#include "TargetRun.h"
#include "TracedTarget.h"

namespace TargetControl {

struct LinkedRun {
    ScratchDir dir;
    ElfSymbols symbols;
    ControllerSocket socket;
    TracedTarget target;
    int status = -1;
    std::string err, resume;

    explicit LinkedRun(const char *path) : symbols(path) {}
    LinkedRun(const LinkedRun &) = delete;
    LinkedRun &operator=(const LinkedRun &) = delete;

    /** Tells the started target where to connect, runs @p beforeRun, lets it go and keeps
     *  it pumped while the socket waits. */
    void release(const std::function<void()> &beforeRun = {}) {
        std::string info = socket.info();
        EXPECT_TRUE(target.write(symbols.address("MutatorSocket"), info.c_str(), info.size() + 1));
        if (beforeRun)
            beforeRun();
        target.continueAll();
        socket.setIdle([this] { target.pump(); });
    }

    bool receiveCode(uint32_t expected) {
        uint32_t code = 0;
        return socket.receive(&code, sizeof code, 20) && code == expected;
    }

    /** Pumps until some held thread waits at a breakpoint, at most 20 s; 0 when none. */
    pid_t nextHeld() {
        for (int i = 0; i < 20000; ++i) {
            target.pump();
            auto held = target.heldAtBreakpoints();
            if (!held.empty())
                return held.begin()->first;
            usleep(1000);
        }
        return 0;
    }

    /** Waits for the end and takes the target's standard error and resume log. */
    void finish(double seconds = 30) {
        EXPECT_TRUE(target.waitExit(seconds, status)) << target.error();
        err = target.errors();
        resume = readFile(dir.file("mutatee_resumelog"));
    }
};

} // namespace TargetControl

#endif
