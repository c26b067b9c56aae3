// A stopwatch that accumulates wall-clock time over the intervals in which it runs.
#ifndef TINDLE_STOPWATCH_H
#define TINDLE_STOPWATCH_H

#include <ostream>

namespace Tindle {

/** Accumulates wall-clock seconds while running. Every operation answers seconds as a double.
 *  Reading a running stopwatch (report, printing) first adds the time since it was last
 *  brought up to date, so even those reads change it. A clock that fails reads as 0.0. */
class Stopwatch {
    double begin_;   // when the running interval began or was last brought up to date
    double elapsed_; // seconds accumulated
    bool running_;

public:
    /** A stopwatch with nothing accumulated, running from now when @p start is set. */
    explicit Stopwatch(bool start = true);

    /** The elapsed time; with @p clear it is then set to 0 (the value before clearing is
     *  returned). Running or stopped stays as it is. */
    double report(bool clear = false);

    /** Makes the stopwatch run (a running one keeps running) and returns the elapsed time. */
    double start();

    /** Like start(), but the elapsed time is then replaced by @p value; returns the elapsed
     *  time before the replacement. */
    double start(double value);

    /** start(0). */
    double restart();

    /** report(@p clear), then stops. */
    double stop(bool clear = false);

    /** report(false), then stops with @p value as the elapsed time. */
    double clear(double value = 0.0);

    /** Writes the up-to-date elapsed time with the stream's floating-point format. */
    friend std::ostream &operator<<(std::ostream &out, Stopwatch &stopwatch);

private:
    void update();
};

std::ostream &operator<<(std::ostream &out, Stopwatch &stopwatch);

} // namespace Tindle

#endif
