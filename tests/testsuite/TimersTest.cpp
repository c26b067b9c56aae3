// The framework's timing helpers: the millisecond sleep that keeps its length through signals
// and cannot be kept going by them, and the 10 ms event source.
#include <chrono>
#include <string>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "../common/ChildRun.h"
#include "Seccomp.h"
#include "mutatee_util.h"

using namespace TargetControl;
using TestSupport::runInChild;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

volatile sig_atomic_t stormSignals = 0;
void countStorm(int) { stormSignals = stormSignals + 1; }

// The zeroed flags leave SA_RESTART off and the mask is empty, so the handler blocks no further
// signals beyond SIGALRM itself.
void onAlarm(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
}

// First expiry and period are the same: 1000 gives a SIGALRM each millisecond. Zero disarms the
// timer. The value goes into tv_usec alone, so it has to stay below one million.
void setTimer(long usec) {
    itimerval t{};
    t.it_interval.tv_usec = usec;
    t.it_value.tv_usec = usec;
    setitimer(ITIMER_REAL, &t, nullptr);
}

TEST(PrecisionSleep, Limits) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(precisionSleep(1000), 0);
    EXPECT_EQ(precisionSleep(5000), 0);
    // Had the two refused lengths been slept, they would have taken six seconds; 50 ms shows that
    // they returned at once.
    EXPECT_LT(secondsSince(start), 0.05);
    EXPECT_EQ(precisionSleep(0), 1);
    EXPECT_EQ(precisionSleep(-5), 0); // the sleep itself refuses it
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(precisionSleep(30), 1);
    EXPECT_GE(secondsSince(start), 0.030);
}

TEST(PrecisionSleep, KeepsItsLengthThroughASignalStorm) {
    std::string got = runInChild([] {
        onAlarm(countStorm);
        // Started only after the handler is in place, because the default action of SIGALRM ends
        // the process.
        setTimer(1000);
        auto start = std::chrono::steady_clock::now();
        int result = precisionSleep(100);
        double took = secondsSince(start);
        setTimer(0);
        // Four verdicts come first, then the raw figures for the failure message. About 100
        // signals are due in 100 ms, so more than 20 proves a storm even on a busy machine. The
        // 150 ms bound catches a sleep that grows with each interruption.
        return std::to_string(result) + " " + std::to_string(took >= 0.100) + " " +
               std::to_string(took < 0.150) + " " + std::to_string(stormSignals > 20) + " took " +
               std::to_string(took) + " signals " + std::to_string(stormSignals);
    });
    EXPECT_EQ(got.substr(0, 7), "1 1 1 1") << got;
}

TEST(PrecisionSleep, EndsWhenEverySleepIsInterruptedAtOnce) {
    // Every sleep fails with EINTR and makes no progress: the sleep gives up, and says so.
    std::string got = runInChild([] {
        // Both calls are answered, so the sleep meets EINTR whichever of the two it uses. An
        // installed filter cannot be removed again, which is why this runs in a child.
        std::string refused = installSyscallAnswers(
            {{SYS_clock_nanosleep, EINTR}, {SYS_nanosleep, EINTR}});
        if (!refused.empty())
            return "skip " + refused;
        auto start = std::chrono::steady_clock::now();
        int result = precisionSleep(500);
        return std::to_string(result) + " " + std::to_string(secondsSince(start) < 0.1);
    });
    // Searching backwards from position 0 matches only at the start, so this is a prefix test.
    if (got.rfind("skip", 0) == 0)
        GTEST_SKIP() << got;
    EXPECT_EQ(got, "0 1");
}

volatile sig_atomic_t sentinelHits = 0;
void sentinel(int) { sentinelHits = sentinelHits + 1; }

TEST(EventSource, CountsAHundredPerSecondAndStops) {
    std::string got = runInChild([] {
        // Installed before the source starts, so the end of the test can tell whether this handler
        // is in force again.
        onAlarm(sentinel);

        unsigned long long before = getEventCounter();
        event_source *source = startEventSource();
        if (source == nullptr)
            return std::string("no source");
        auto start = std::chrono::steady_clock::now();
        // The window is measured by the clock, not by a number of sleeps, so a sleep that ends
        // early does not shorten it.
        while (secondsSince(start) < 0.5)
            precisionSleep(50);
        unsigned long long counted = getEventCounter() - before;
        if (stopEventSource(source) != 1)
            return std::string("stop failed");
        unsigned long long stopped = getEventCounter();
        // A source still running would add about ten counts in this time.
        precisionSleep(100);
        unsigned long long later = getEventCounter();

        struct sigaction now {};
        sigaction(SIGALRM, nullptr, &now);
        itimerval timer{};
        getitimer(ITIMER_REAL, &timer);
        // The signal is handled before raise returns. One hit in total then shows both that the
        // sentinel is back and that no earlier SIGALRM reached it.
        raise(SIGALRM);
        // Half a second at 10 ms is about 50 counts; 35 to 60 leaves room for late ticks and a
        // slightly long window.
        return std::to_string(counted >= 35 && counted <= 60) + " " + std::to_string(later == stopped) +
               " " + std::to_string(now.sa_handler == sentinel) + " " +
               std::to_string(timer.it_value.tv_usec == 0 && timer.it_interval.tv_usec == 0) + " " +
               std::to_string(sentinelHits) + " counted " + std::to_string(counted);
    });
    EXPECT_EQ(got.substr(0, 9), "1 1 1 1 1") << got;
}

TEST(EventSource, CounterNeverResets) {
    std::string got = runInChild([] {
        unsigned long long total = 0;
        for (int round = 0; round < 2; ++round) {
            event_source *source = startEventSource();
            precisionSleep(60);
            precisionSleep(60);
            stopEventSource(source);
            // The first round must count at least once, the second must pass the first one's
            // total. A counter zeroed at each start would reach only about 12 again in 120 ms.
            if (getEventCounter() <= total)
                return std::string("did not grow");
            total = getEventCounter();
        }
        return std::string("grew");
    });
    EXPECT_EQ(got, "grew");
}

} // namespace
