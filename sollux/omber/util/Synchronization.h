// Synchronization of the utility library, and its fast random index.
//
// The utility library is built without thread support: its mutex type is empty and locking it
// does nothing. The few process-wide objects that threads may still reach at once (the
// small-object pool and the random index behind it) protect themselves.
#ifndef TINDLE_SYNCHRONIZATION_H
#define TINDLE_SYNCHRONIZATION_H

#include <atomic>
#include <cstdint>

namespace Tindle {

/** Tags that say whether a class template is used from one thread or from several. */
struct SingleThreadedTag {};
struct MultiThreadedTag {};

/** The utility library's mutex type in a build without thread support: it locks nothing. */
class NullMutex {
public:
    void lock() {}
    void unlock() {}
    bool try_lock() { return true; }
};

/** The one process-wide mutex of the utility library. */
NullMutex &bigMutex();

/** A pseudo-random index: below @p n when n < 2^32, else any 32-bit value. @p n must be
 *  positive.
 *
 *  Draws come from a Mersenne Twister (mt11213b) with its default seed; every thread has its
 *  own engine, so the draws a thread sees are the same in every run and no lock is taken. */
std::uint64_t fastRandomIndex(std::uint64_t n);

/** A small lock for very short critical sections: a test-and-set flag, spinning politely. */
class SpinLock {
    std::atomic<bool> locked_;

public:
    constexpr SpinLock() : locked_(false) {}
    SpinLock(const SpinLock &) = delete;
    SpinLock &operator=(const SpinLock &) = delete;

    void lock() {
        while (locked_.exchange(true, std::memory_order_acquire))
            waitWhileLocked();
    }
    bool try_lock() { return !locked_.exchange(true, std::memory_order_acquire); }
    void unlock() { locked_.store(false, std::memory_order_release); }

private:
    void waitWhileLocked();
};

} // namespace Tindle

#endif
