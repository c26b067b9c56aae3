#include "pfq-rwlock.h"

namespace {

const std::uint32_t readerIncrement = 256;
const std::uint32_t writerBit = 2;
const std::uint32_t phaseBit = 1;

} // namespace

void pfq_rwlock_init(pfq_rwlock_t *lock) {
    lock->readers_in.store(0);
    lock->readers_out.store(0);
    lock->last_ticket.store(0);
    lock->phase_blocked[0].blocked.store(false);
    lock->phase_blocked[1].blocked.store(false);
    lock->writer_queue.tail.store(nullptr);
    lock->writer_node.store(nullptr);
}

void pfq_rwlock_read_lock(pfq_rwlock_t *lock) {
    std::uint32_t ticket = lock->readers_in.fetch_add(readerIncrement, std::memory_order_acq_rel);
    if (ticket & writerBit) {
        // The writer raised this phase's flag before it announced itself, so the flag seen
        // here is its own or a later one.
        unsigned spins = 0;
        while (lock->phase_blocked[ticket & phaseBit].blocked.load(std::memory_order_acquire))
            McsDetail::spinPause(spins);
    }
}

void pfq_rwlock_read_unlock(pfq_rwlock_t *lock) {
    std::uint32_t ticket = lock->readers_out.fetch_add(readerIncrement, std::memory_order_acq_rel);
    if ((ticket & writerBit) && ticket == lock->last_ticket.load(std::memory_order_acquire)) {
        // The last reader the waiting writer was let in behind.
        lock->writer_node.load(std::memory_order_acquire)
            ->waiting.store(false, std::memory_order_release);
    }
}

void pfq_rwlock_write_lock(pfq_rwlock_t *lock, mcs_node_t *me) {
    mcs_lock(&lock->writer_queue, me);

    me->waiting.store(true, std::memory_order_relaxed);
    lock->writer_node.store(me, std::memory_order_relaxed);

    std::uint32_t phase = lock->readers_in.load(std::memory_order_relaxed) & phaseBit;
    lock->phase_blocked[phase].blocked.store(true, std::memory_order_relaxed);

    // Whole-word read-modify-writes: arriving and departing readers add to the same words at
    // the same time and none of their additions may be lost.
    std::uint32_t in = lock->readers_in.fetch_or(writerBit, std::memory_order_acq_rel);
    lock->last_ticket.store(in - readerIncrement + writerBit, std::memory_order_relaxed);
    std::uint32_t out = lock->readers_out.fetch_or(writerBit, std::memory_order_acq_rel);

    if (in != out) {
        unsigned spins = 0;
        while (me->waiting.load(std::memory_order_acquire))
            McsDetail::spinPause(spins);
    }
}

void pfq_rwlock_write_unlock(pfq_rwlock_t *lock, mcs_node_t *me) {
    std::uint32_t phase = lock->readers_in.load(std::memory_order_relaxed) & phaseBit;
    // Writer bit cleared and phase flipped in both words; departures first, so that a reader
    // admitted by the new arrival word never leaves through the old departure word.
    lock->readers_out.fetch_xor(writerBit | phaseBit, std::memory_order_relaxed);
    lock->readers_in.fetch_xor(writerBit | phaseBit, std::memory_order_release);
    lock->phase_blocked[phase].blocked.store(false, std::memory_order_release);
    mcs_unlock(&lock->writer_queue, me);
}
