// A small seedable 64-bit pseudo-random generator.
#ifndef TINDLE_LINEAR_CONGRUENTIAL_GENERATOR_H
#define TINDLE_LINEAR_CONGRUENTIAL_GENERATOR_H

#include <cstdint>

/** A linear congruential generator over a full 64-bit state (s := s * 0x5DEECE66D + 11 modulo
 *  2^64). It is cheap and reproducible from its seed, not cryptographic. A generator needs
 *  exclusive use: nothing in it locks. */
class LinearCongruentialGenerator {
    std::int32_t seed_;
    std::uint64_t value_;

public:
    /** A generator seeded from the system's random devices (see init). */
    LinearCongruentialGenerator() { init(); }

    /** A generator that starts from @p seed, so that its draws can be repeated. */
    explicit LinearCongruentialGenerator(std::int32_t seed) : seed_(seed), value_(seed) {}

    /** Draws a new seed from "/dev/urandom", else "/dev/random", else the time of day, and
     *  restarts from it. */
    void init();

    /** The seed this generator last started from. */
    std::int32_t seed() const { return seed_; }

    /** Advances by @p niter iterations (three steps of the congruence each) and returns the
     *  exclusive-or of their outputs, cut to the low @p nbits bits. niter 0 returns 0 and
     *  advances nothing. */
    std::uint64_t next(std::uint64_t nbits = 64, std::uint64_t niter = 1);

    /** The largest value next() can return. */
    std::uint64_t max() const { return 0xffffffffffffffffull; }

    /** True when a one-bit draw is 0. */
    bool flip_coin() { return next(1, 1) == 0; }
};

#endif
