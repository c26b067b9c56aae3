/*
 * Draws coin flips and turns byte sequences into FNV-1a hashes, SHA-1 digests and hexadecimal
 * text. The vector and string overloads forward to the pointer-and-size ones, so each algorithm
 * has a single body. SHA-1 folds the whole blocks of the message in order, then a padded tail,
 * into five running words. Only the coin flip keeps state between calls.
 */
#include "omber/util/Combinatorics.h"

#include "omber/util/LinearCongruentialGenerator.h"

#include <cstring>
#include <mutex>

namespace Combinatorics {

bool flip_coin() {
    // One generator for the whole process; threads that flip at once take turns, so that no
    // draw is torn or lost.
    static LinearCongruentialGenerator rng;
    // C++ initialises a static local once even if threads make the first call together, so the
    // lock need only cover the draw.
    static std::mutex rngMutex;
    std::lock_guard<std::mutex> lock(rngMutex);
    return (rng.next(64, 1) & 1) == 0;
}

std::uint64_t fnv1a64_digest(const std::uint8_t *data, std::size_t size) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    // The xor must come before the multiplication, or this would be FNV-1 instead. The product
    // wraps modulo 2^64.
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 0x100000001b3ull;
    return h;
}

std::uint64_t fnv1a64_digest(const std::vector<std::uint8_t> &data) {
    return fnv1a64_digest(data.data(), data.size());
}

std::uint64_t fnv1a64_digest(const std::string &data) {
    return fnv1a64_digest(reinterpret_cast<const std::uint8_t *>(data.data()), data.size());
}

namespace {

// Needs n from 1 to 31, since a 32-bit shift by 32 is undefined; the callers pass 1, 5 and 30.
std::uint32_t rotl(std::uint32_t x, unsigned n) {
    return (x << n) | (x >> (32 - n));
}

// One 64-byte block of SHA-1 (FIPS 180-4, section 6.1.2) folded into the running hash.
void sha1Block(std::uint32_t h[5], const std::uint8_t *block) {
    std::uint32_t w[80];
    for (unsigned t = 0; t < 16; ++t)
        w[t] = std::uint32_t(block[4 * t]) << 24 | std::uint32_t(block[4 * t + 1]) << 16 |
               std::uint32_t(block[4 * t + 2]) << 8 | std::uint32_t(block[4 * t + 3]);
    for (unsigned t = 16; t < 80; ++t)
        w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (unsigned t = 0; t < 80; ++t) {
        std::uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        // Computed before the shuffle below overwrites the old a and e; the sum wraps modulo 2^32,
        // as SHA-1 requires.
        std::uint32_t temp = rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

} // namespace

std::vector<std::uint8_t> sha1_digest(const std::uint8_t *data, std::size_t size) {
    std::uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    std::size_t whole = size - size % 64;
    for (std::size_t i = 0; i < whole; i += 64)
        sha1Block(h, data + i);

    // The tail: the bytes left, a 1 bit, zeros, and the message length in bits (big-endian),
    // which take one or two more blocks.
    std::uint8_t tail[128] = {};
    std::size_t left = size - whole;
    // Skipped for an empty remainder, where data may be null for an empty message.
    if (left)
        std::memcpy(tail, data + whole, left);
    tail[left] = 0x80;
    // The 0x80 byte and the 8 length bytes need 9 free places: 55 left over fill one block
    // exactly, while 56 spill into a second.
    std::size_t tailSize = left < 56 ? 64 : 128;
    std::uint64_t bits = std::uint64_t(size) * 8;
    for (unsigned i = 0; i < 8; ++i)
        tail[tailSize - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    for (std::size_t i = 0; i < tailSize; i += 64)
        sha1Block(h, tail + i);

    std::vector<std::uint8_t> digest(20);
    // Words are written high byte first: byte 5 is h[1] >> 16.
    for (unsigned i = 0; i < 20; ++i)
        digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

std::vector<std::uint8_t> sha1_digest(const std::vector<std::uint8_t> &data) {
    return sha1_digest(data.data(), data.size());
}

std::vector<std::uint8_t> sha1_digest(const std::string &data) {
    return sha1_digest(reinterpret_cast<const std::uint8_t *>(data.data()), data.size());
}

std::string digest_to_string(const std::uint8_t *data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        // The bytes are unsigned, so both indexes stay within 0 to 15; 0x4f gives "4f".
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0xf];
    }
    return text;
}

std::string digest_to_string(const std::vector<std::uint8_t> &data) {
    return digest_to_string(data.data(), data.size());
}

std::string digest_to_string(const std::string &data) {
    return digest_to_string(reinterpret_cast<const std::uint8_t *>(data.data()), data.size());
}

} // namespace Combinatorics
