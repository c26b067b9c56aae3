#include "omber/util/LinearCongruentialGenerator.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
// A device that cannot be opened (a full descriptor table) or reads short gives no seed, as
// one that is not there gives none: the next source is tried.
bool seedFromDevice(const char *device, std::int32_t &seed) {
    if (access(device, R_OK) != 0)
        return false;
    int fd = open(device, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::int32_t drawn = 0;
    ssize_t nread;
    do
        nread = read(fd, &drawn, sizeof drawn);
    while (nread < 0 && errno == EINTR);
    close(fd);
    if (nread != static_cast<ssize_t>(sizeof drawn))
        return false;
    seed = drawn;
    return true;
}
} // namespace

void LinearCongruentialGenerator::init() {
    std::int32_t seed = 0;
    if (!seedFromDevice("/dev/urandom", seed) && !seedFromDevice("/dev/random", seed)) {
        struct timeval t;
        int status = gettimeofday(&t, nullptr);
        assert(status >= 0);
        (void)status;
        std::srand(static_cast<std::uint32_t>(t.tv_sec) ^ static_cast<std::uint32_t>(t.tv_usec));
        seed = std::rand();
    }
    seed_ = seed;
    value_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(seed_));
}

std::uint64_t LinearCongruentialGenerator::next(std::uint64_t nbits, std::uint64_t niter) {
    std::uint64_t result = 0;
    for (std::uint64_t i = 0; i < niter; ++i) {
        std::uint64_t s1 = value_ * 0x5DEECE66Dull + 11;
        std::uint64_t s2 = s1 * 0x5DEECE66Dull + 11;
        std::uint64_t s3 = s2 * 0x5DEECE66Dull + 11;
        std::uint64_t x = ((s1 >> 17) & 0x3fffff) |         // 22 bits from bit 17
                          (((s2 >> 18) & 0x3fffff) << 22) | // 22 bits from bit 18
                          (((s3 >> 19) & 0xfffff) << 44);   // 20 bits from bit 19
        result ^= x;
        value_ = s3;
    }
    return nbits >= 64 ? result : result & ((std::uint64_t(1) << nbits) - 1);
}
