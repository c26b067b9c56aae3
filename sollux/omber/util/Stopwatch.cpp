/*
 * Accumulates wall-clock seconds by having update() move the time since begin_ into elapsed_, so
 * begin_ matters only while running_ is set.
 */
#include "omber/util/Stopwatch.h"

#include <sys/time.h>

namespace Tindle {

namespace {
double getCurrentTime() {
    struct timeval t;
    if (gettimeofday(&t, nullptr) == -1)
        return 0.0;
    return t.tv_sec + t.tv_usec * 1e-6;
}
} // namespace

Stopwatch::Stopwatch(bool start) : begin_(0.0), elapsed_(0.0), running_(false) {
    if (start)
        this->start();
}

void Stopwatch::update() {
    if (running_) {
        double now = getCurrentTime();
        elapsed_ += now - begin_;
        // Keeps an interval from counting twice: with begin_ 10 and now 13, elapsed_ gains 3 and
        // the next update counts from 13.
        begin_ = now;
    }
}

double Stopwatch::report(bool clear) {
    update();
    double retval = elapsed_;
    if (clear)
        elapsed_ = 0.0;
    return retval;
}

double Stopwatch::start() {
    if (running_) {
        update();
    } else {
        // A fresh begin_ leaves the stopped time out of the total.
        begin_ = getCurrentTime();
        running_ = true;
    }
    return elapsed_;
}

double Stopwatch::start(double value) {
    double retval = start();
    // Set after start(), whose update() would otherwise add the running interval to the new value.
    elapsed_ = value;
    return retval;
}

double Stopwatch::restart() {
    return start(0.0);
}

double Stopwatch::stop(bool clear) {
    double retval = report(clear);
    // Cleared only after report(), because update() adds nothing once running_ is false.
    running_ = false;
    return retval;
}

double Stopwatch::clear(double value) {
    double retval = report(false);
    running_ = false;
    elapsed_ = value;
    return retval;
}

std::ostream &operator<<(std::ostream &out, Stopwatch &stopwatch) {
    stopwatch.update();
    out << stopwatch.elapsed_;
    return out;
}

} // namespace Tindle
