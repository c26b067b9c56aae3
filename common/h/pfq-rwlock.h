// The phase-fair reader-writer lock: readers and writers alternate in phases, writers queue on
// an MCS lock and are served in arrival order, and readers that arrive while a writer is present
// wait only for that writer.
//
// Readers need no record; each writer passes a record of its own that it keeps alive until its
// write unlock has returned. Waiting is pure spinning.
#ifndef COMMON_PFQ_RWLOCK_H
#define COMMON_PFQ_RWLOCK_H

#include "mcs-lock.h"

#include <atomic>
#include <cstdint>

struct pfq_rwlock_t {
    // Each field sits in a block of its own, so that arriving readers, departing readers and
    // the writer touch different cache lines.
    struct alignas(128) PhaseFlag {
        std::atomic<bool> blocked{false};
    };

    /** Reader arrivals in units of 256; value 2 is the writer-present bit, value 1 the phase. */
    alignas(128) std::atomic<std::uint32_t> readers_in{0};
    /** Reader departures in units of 256, with the same two flag bits. */
    alignas(128) std::atomic<std::uint32_t> readers_out{0};
    /** The departure ticket of the last reader admitted before the waiting writer. */
    alignas(128) std::atomic<std::uint32_t> last_ticket{0};
    /** Readers arriving in a phase while a writer is present spin while its flag is set. */
    PhaseFlag phase_blocked[2];
    alignas(128) mcs_lock_t writer_queue;
    /** The record of the writer that holds the lock or waits for the readers to leave. */
    alignas(128) std::atomic<mcs_node_t *> writer_node{nullptr};
};

void pfq_rwlock_init(pfq_rwlock_t *lock);

void pfq_rwlock_read_lock(pfq_rwlock_t *lock);
void pfq_rwlock_read_unlock(pfq_rwlock_t *lock);

void pfq_rwlock_write_lock(pfq_rwlock_t *lock, mcs_node_t *me);
void pfq_rwlock_write_unlock(pfq_rwlock_t *lock, mcs_node_t *me);

#endif
