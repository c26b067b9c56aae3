#include "omber/util/Stopwatch.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Tindle::Stopwatch;

// Reads the stopwatch until the clock has moved past @p value, so that a running stopwatch is
// seen running without betting on how long anything takes. Gives up (and the test fails) only
// when the clock does not move for seconds on end.
double readPast(Stopwatch &watch, double value) {
    double now = watch.report();
    for (long spins = 0; now <= value && spins < 100000000; ++spins)
        now = watch.report();
    return now;
}

// A stopped stopwatch reads the same however often it is read.
void expectStoppedAt(Stopwatch &watch, double value) {
    EXPECT_EQ(value, watch.report());
    EXPECT_EQ(value, watch.report());
}

TEST(Stopwatch, StartsRunningOrStopped) {
    Stopwatch stopped(false);
    expectStoppedAt(stopped, 0.0);
    Stopwatch running;
    EXPECT_GT(readPast(running, 0.0), 0.0);
}

TEST(Stopwatch, StartStopAndClearFromTwoSeconds) {
    Stopwatch watch(false);
    EXPECT_EQ(0.0, watch.clear(2.0));
    expectStoppedAt(watch, 2.0);

    EXPECT_EQ(2.0, watch.start()) << "starting returns the elapsed time unchanged";
    double seen = readPast(watch, 2.0);
    EXPECT_GT(seen, 2.0);

    double stopped = watch.stop(true);
    EXPECT_GE(stopped, seen) << "two seconds plus the running time";
    expectStoppedAt(watch, 0.0);

    EXPECT_EQ(0.0, watch.clear(5.0));
    expectStoppedAt(watch, 5.0);
}

TEST(Stopwatch, StartOnARunningWatchKeepsItRunning) {
    Stopwatch watch(false);
    watch.start(1.0);
    double seen = readPast(watch, 1.0);
    double again = watch.start();
    EXPECT_GE(again, seen) << "brought up to date, not restarted";
    EXPECT_GT(readPast(watch, again), again);
}

TEST(Stopwatch, StartWithAValueReturnsTheOldTime) {
    Stopwatch watch(false);
    watch.clear(3.0);
    EXPECT_EQ(3.0, watch.start(7.0));
    double seen = readPast(watch, 7.0);
    EXPECT_GT(seen, 7.0);

    double before = watch.restart();
    EXPECT_GE(before, seen);
    double after = watch.stop();
    EXPECT_LT(after, before) << "restart begins again from 0";
    expectStoppedAt(watch, after);
}

TEST(Stopwatch, ReportWithClearKeepsTheStateAndReturnsTheOldTime) {
    Stopwatch stopped(false);
    stopped.clear(4.0);
    EXPECT_EQ(4.0, stopped.report(true));
    expectStoppedAt(stopped, 0.0);

    Stopwatch running(false);
    running.start(4.0);
    EXPECT_GE(running.report(true), 4.0);
    double later = readPast(running, 0.0);
    EXPECT_GT(later, 0.0) << "still running after the clear";
    EXPECT_LT(later, 4.0);
}

TEST(Stopwatch, PrintsWithTheStreamFormat) {
    Stopwatch watch(false);
    watch.clear(2.5);
    std::ostringstream plain, fixed;
    plain << watch;
    fixed.setf(std::ios::fixed);
    fixed.precision(3);
    fixed << watch;
    EXPECT_EQ("2.5", plain.str());
    EXPECT_EQ("2.500", fixed.str());

    Stopwatch running(false);
    running.start(1.0);
    readPast(running, 1.0);
    std::ostringstream out;
    out.precision(17);
    out << running;
    EXPECT_GT(std::stod(out.str()), 1.0);
}

} // namespace
