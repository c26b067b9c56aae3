// Coin flips and digests of byte sequences, and the hexadecimal text of a digest.
#ifndef TINDLE_COMBINATORICS_H
#define TINDLE_COMBINATORICS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Combinatorics {

/** A fair coin from one process-wide generator, seeded from the system on first use. Threads
 *  may flip at once. */
bool flip_coin();

/** The 64-bit FNV-1a hash of the bytes (0xcbf29ce484222325 for none). */
std::uint64_t fnv1a64_digest(const std::vector<std::uint8_t> &data);
std::uint64_t fnv1a64_digest(const std::string &data);
std::uint64_t fnv1a64_digest(const std::uint8_t *data, std::size_t size);

/** The 20-byte SHA-1 digest of the bytes. */
std::vector<std::uint8_t> sha1_digest(const std::vector<std::uint8_t> &data);
std::vector<std::uint8_t> sha1_digest(const std::string &data);
std::vector<std::uint8_t> sha1_digest(const std::uint8_t *data, std::size_t size);

/** Two lower-case hexadecimal digits per byte, in byte order, high half first. */
std::string digest_to_string(const std::uint8_t *data, std::size_t size);
std::string digest_to_string(const std::vector<std::uint8_t> &data);
std::string digest_to_string(const std::string &data);

} // namespace Combinatorics

#endif
