// Bit vectors of any width: the values of constants in the symbolic expressions.
#ifndef TINDLE_BIT_VECTOR_H
#define TINDLE_BIT_VECTOR_H

#include "omber/util/Assert.h"
#include "omber/util/BitVectorSupport.h"
#include "omber/util/Interval.h"
#include "omber/util/Optional.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace Tindle {
namespace Container {

/** A bit string of any width, bit 0 the least significant, stored in 32-bit words.
 *
 *  Every operation exists for the whole vector and for a part of it (a BitRange, checked
 *  against the vector first). Bits of the last word above the width stay 0. A vector is a plain
 *  value: copies copy the bits. Vectors of up to 128 bits keep their words inside the object,
 *  wider ones on the heap, so that the many narrow constants cost no allocation. */
class BitVector {
public:
    typedef std::uint32_t Word;

private:
    static constexpr std::size_t bitsPerWord = BitVectorSupport::bitsPerWord<Word>::value;
    static constexpr std::size_t inlineWords = 4;

    std::uint64_t size_;
    union {
        Word inline_[inlineWords];
        Word *heap_;
    };

    static std::size_t wordsFor(std::uint64_t nbits) {
        return nbits / bitsPerWord + (0 != nbits % bitsPerWord ? 1 : 0);
    }
    bool isInline() const { return size_ <= inlineWords * bitsPerWord; }

    // The fast path of whole-vector arithmetic: a vector kept inside the object (up to 128 bits)
    // is one machine integer, read and written at once. Most constants of the symbolic
    // expressions are that narrow.
    typedef unsigned __int128 Small;
    static_assert(sizeof(Small) == inlineWords * sizeof(Word), "the inline words make one integer");
    Small smallMask() const {
        return size_ >= 8 * sizeof(Small) ? ~Small(0) : (Small(1) << size_) - 1;
    }
    Small smallValue() const {
        Small v;
        std::memcpy(&v, inline_, sizeof v);
        return v & smallMask();
    }
    void setSmallValue(Small v) {
        v &= smallMask();
        std::memcpy(inline_, &v, sizeof v);
    }

    // Leaves the vector 0 bits wide; storage of @p nbits bits, all clear.
    void allocate(std::uint64_t nbits) {
        size_ = 0;
        const std::size_t n = wordsFor(nbits);
        if (n <= inlineWords) {
            std::memset(inline_, 0, sizeof inline_);
        } else {
            heap_ = new Word[n]();
        }
        size_ = nbits;
    }

    void release() {
        if (!isInline())
            delete[] heap_;
        size_ = 0;
        std::memset(inline_, 0, sizeof inline_);
    }

public:
    /** A vector of 0 bits. */
    BitVector() : size_(0) { std::memset(inline_, 0, sizeof inline_); }

    /** A vector of @p nbits bits, each equal to @p newBits. */
    explicit BitVector(std::uint64_t nbits, bool newBits = false) : size_(0) {
        allocate(nbits);
        if (newBits)
            BitVectorSupport::setValue(data(), hull(), true);
    }

    BitVector(const BitVector &other) : size_(0) {
        allocate(other.size_);
        if (other.size_)
            std::memcpy(data(), other.data(), dataSize() * sizeof(Word));
    }

    BitVector(BitVector &&other) noexcept : size_(other.size_) {
        std::memcpy(inline_, other.inline_, sizeof inline_);
        other.size_ = 0;
    }

    ~BitVector() { release(); }

    BitVector &operator=(const BitVector &other) {
        if (this != &other) {
            if (wordsFor(size_) != wordsFor(other.size_)) {
                release();
                allocate(other.size_);
            }
            size_ = other.size_;
            if (size_)
                std::memcpy(data(), other.data(), dataSize() * sizeof(Word));
        }
        return *this;
    }

    BitVector &operator=(BitVector &&other) noexcept {
        if (this != &other) {
            release();
            size_ = other.size_;
            std::memcpy(inline_, other.inline_, sizeof inline_);
            other.size_ = 0;
        }
        return *this;
    }

    //--------------------------------------------------------------------------------------------
    // Storage
    //--------------------------------------------------------------------------------------------

    /** The width in bits. */
    std::uint64_t size() const { return size_; }
    bool isEmpty() const { return 0 == size_; }

    /** The words, bit 0 of word 0 the least significant bit; null for a vector of 0 bits. */
    Word *data() { return 0 == size_ ? nullptr : isInline() ? inline_ : heap_; }
    const Word *data() const { return 0 == size_ ? nullptr : isInline() ? inline_ : heap_; }

    /** The number of words. */
    std::size_t dataSize() const { return wordsFor(size_); }

    /** [0, size - 1], or the empty range for a vector of 0 bits. */
    BitRange hull() const { return BitRange::baseSize(0, size_); }

    /** Returns when @p range is empty or lies inside the vector; anything else is a violated
     *  precondition. */
    void checkRange(const BitRange &range) const { TINDLE_REQUIRE(hull().isContaining(range)); }

    //--------------------------------------------------------------------------------------------
    // Setting, copying and moving bits
    //--------------------------------------------------------------------------------------------

    /** Copies @p srcRange of @p src into @p dstRange of this vector (equal sizes). The source may
     *  be this vector and the ranges may overlap: the source bits are read first. */
    BitVector &copy(const BitRange &dstRange, const BitVector &src, const BitRange &srcRange) {
        checkRange(dstRange);
        src.checkRange(srcRange);
        BitVectorSupport::traverse2(BitVectorSupport::CopyBits<Word>(), src.data(), srcRange,
                                    data(), dstRange);
        return *this;
    }

    BitVector &setValue(const BitRange &range, bool value) {
        checkRange(range);
        BitVectorSupport::setValue(data(), range, value);
        return *this;
    }
    BitVector &setValue(bool value) { return setValue(hull(), value); }

    BitVector &set(const BitRange &range) { return setValue(range, true); }
    BitVector &set() { return setValue(hull(), true); }
    BitVector &clear(const BitRange &range) { return setValue(range, false); }
    BitVector &clear() { return setValue(hull(), false); }

    BitVector &invert(const BitRange &range) {
        checkRange(range);
        BitVectorSupport::invert(data(), range);
        return *this;
    }
    BitVector &invert() { return invert(hull()); }

    /** Towards the more significant end by @p n, the vacated bits taking @p newBits. */
    BitVector &shiftLeft(const BitRange &range, std::uint64_t n, bool newBits = false) {
        checkRange(range);
        BitVectorSupport::shiftLeft(data(), range, n, newBits);
        return *this;
    }
    BitVector &shiftLeft(std::uint64_t n, bool newBits = false) {
        if (!isInline())
            return shiftLeft(hull(), n, newBits);
        if (n >= size_) {
            setSmallValue(newBits ? ~Small(0) : Small(0));
        } else {
            const Small vacated = newBits ? (Small(1) << n) - 1 : Small(0);
            setSmallValue((smallValue() << n) | vacated);
        }
        return *this;
    }

    /** Towards the less significant end by @p n, the vacated bits taking @p newBits. */
    BitVector &shiftRight(const BitRange &range, std::uint64_t n, bool newBits = false) {
        checkRange(range);
        BitVectorSupport::shiftRight(data(), range, n, newBits);
        return *this;
    }
    BitVector &shiftRight(std::uint64_t n, bool newBits = false) {
        if (!isInline())
            return shiftRight(hull(), n, newBits);
        if (n >= size_) {
            setSmallValue(newBits ? ~Small(0) : Small(0));
        } else {
            const Small vacated = newBits && n ? ~(smallMask() >> n) : Small(0);
            setSmallValue((smallValue() >> n) | vacated);
        }
        return *this;
    }

    /** Towards the less significant end by @p n modulo the width, low bits coming back on top. */
    BitVector &rotateRight(const BitRange &range, std::uint64_t n) {
        checkRange(range);
        BitVectorSupport::rotateRight(data(), range, n);
        return *this;
    }
    BitVector &rotateRight(std::uint64_t n) { return rotateRight(hull(), n); }

    /** Copies @p srcRange of @p src into @p dstRange, extending with the source's top bit or
     *  truncating; returns the top bit of the destination range afterwards. */
    bool signExtend(const BitRange &dstRange, const BitVector &src, const BitRange &srcRange) {
        checkRange(dstRange);
        src.checkRange(srcRange);
        return BitVectorSupport::signExtend(src.data(), srcRange, data(), dstRange);
    }
    bool signExtend(const BitVector &src) { return signExtend(hull(), src, src.hull()); }

    //--------------------------------------------------------------------------------------------
    // Searching
    //--------------------------------------------------------------------------------------------

    /** Index in the vector (not in the range) of the lowest set bit of the range, if any. */
    Optional<std::uint64_t> leastSignificantSetBit(const BitRange &range) const {
        checkRange(range);
        return BitVectorSupport::leastSignificantSetBit(data(), range);
    }
    Optional<std::uint64_t> leastSignificantSetBit() const {
        return leastSignificantSetBit(hull());
    }

    /** Index of the lowest clear bit of the range, if any: none means every bit is set. */
    Optional<std::uint64_t> leastSignificantClearBit(const BitRange &range) const {
        checkRange(range);
        return BitVectorSupport::leastSignificantClearBit(data(), range);
    }
    Optional<std::uint64_t> leastSignificantClearBit() const {
        return leastSignificantClearBit(hull());
    }

    /** Index of the highest set bit of the range, if any. */
    Optional<std::uint64_t> mostSignificantSetBit(const BitRange &range) const {
        checkRange(range);
        return BitVectorSupport::mostSignificantSetBit(data(), range);
    }
    Optional<std::uint64_t> mostSignificantSetBit() const {
        return mostSignificantSetBit(hull());
    }

    bool isAllClear(const BitRange &range) const {
        checkRange(range);
        return BitVectorSupport::isAllClear(data(), range);
    }
    bool isAllClear() const { return isAllClear(hull()); }

    //--------------------------------------------------------------------------------------------
    // Conversion
    //--------------------------------------------------------------------------------------------

    /** Stores the low bits of @p value, clearing the range's bits above the 64th. */
    BitVector &fromInteger(const BitRange &range, std::uint64_t value) {
        checkRange(range);
        BitVectorSupport::fromInteger(data(), range, value);
        return *this;
    }
    BitVector &fromInteger(std::uint64_t value) { return fromInteger(hull(), value); }

    /** The range's low 64 bits as an unsigned number. */
    std::uint64_t toInteger(const BitRange &range) const {
        checkRange(range);
        return BitVectorSupport::toInteger(data(), range);
    }
    /** The vector's low 64 bits, zero-extended when narrower. */
    std::uint64_t toInteger() const {
        if (size_ <= 64)
            return BitVectorSupport::toInteger(data(), size_);
        return BitVectorSupport::toInteger(data(), hull());
    }

    /** Lower-case hexadecimal digits, most significant first, no prefix. */
    std::string toHex(const BitRange &range) const {
        checkRange(range);
        return BitVectorSupport::toHex(data(), range);
    }
    std::string toHex() const { return toHex(hull()); }

    //--------------------------------------------------------------------------------------------
    // Arithmetic modulo 2^width
    //--------------------------------------------------------------------------------------------

    /** Adds 1; true when the range wrapped from all ones to 0. */
    bool increment(const BitRange &range) {
        checkRange(range);
        return BitVectorSupport::increment(data(), range);
    }
    bool increment() { return increment(hull()); }

    /** Subtracts 1; true when the range wrapped from 0 to all ones. */
    bool decrement(const BitRange &range) {
        checkRange(range);
        return BitVectorSupport::decrement(data(), range);
    }
    bool decrement() { return decrement(hull()); }

    /** Two's complement negation. */
    BitVector &negate(const BitRange &range) {
        checkRange(range);
        BitVectorSupport::negate(data(), range);
        return *this;
    }
    BitVector &negate() { return negate(hull()); }

    /** Adds @p srcRange of @p src (and @p carryIn) into @p dstRange of the same width; returns
     *  the carry out of the top bit. */
    bool add(const BitRange &dstRange, const BitVector &src, const BitRange &srcRange,
             bool carryIn = false) {
        checkRange(dstRange);
        src.checkRange(srcRange);
        return BitVectorSupport::add(src.data(), srcRange, data(), dstRange, carryIn);
    }
    bool add(const BitVector &src, bool carryIn = false) {
        if (0 == size_ || !isInline() || src.size_ != size_)
            return add(hull(), src, src.hull(), carryIn);
        const Small a = smallValue(), b = src.smallValue();
        const Small sum = a + b + Small(carryIn);
        setSmallValue(sum);
        if (size_ < 8 * sizeof(Small))
            return (sum >> size_) & 1;
        return sum < a || (sum == a && (carryIn || b != 0));
    }

    //--------------------------------------------------------------------------------------------
    // Bitwise combination (operands of the same width)
    //--------------------------------------------------------------------------------------------

    BitVector &bitwiseAnd(const BitRange &dstRange, const BitVector &src,
                          const BitRange &srcRange) {
        return combine(BitVectorSupport::bitwiseAnd<Word>, dstRange, src, srcRange);
    }
    BitVector &bitwiseAnd(const BitVector &src) { return bitwiseAnd(hull(), src, src.hull()); }

    BitVector &bitwiseOr(const BitRange &dstRange, const BitVector &src,
                         const BitRange &srcRange) {
        return combine(BitVectorSupport::bitwiseOr<Word>, dstRange, src, srcRange);
    }
    BitVector &bitwiseOr(const BitVector &src) { return bitwiseOr(hull(), src, src.hull()); }

    BitVector &bitwiseXor(const BitRange &dstRange, const BitVector &src,
                          const BitRange &srcRange) {
        return combine(BitVectorSupport::bitwiseXor<Word>, dstRange, src, srcRange);
    }
    BitVector &bitwiseXor(const BitVector &src) { return bitwiseXor(hull(), src, src.hull()); }

private:
    typedef void Combination(const Word *, const BitRange &, Word *, const BitRange &);
    BitVector &combine(Combination *op, const BitRange &dstRange, const BitVector &src,
                       const BitRange &srcRange) {
        checkRange(dstRange);
        src.checkRange(srcRange);
        op(src.data(), srcRange, data(), dstRange);
        return *this;
    }

public:
    //--------------------------------------------------------------------------------------------
    // Comparison (widths may differ)
    //--------------------------------------------------------------------------------------------

    /** -1, 0 or 1: unsigned order, the narrower vector taken as zero-extended. */
    int compare(const BitVector &other) const {
        if (!isInline() || !other.isInline())
            return BitVectorSupport::compare(data(), hull(), other.data(), other.hull());
        const Small a = smallValue(), b = other.smallValue();
        return a < b ? -1 : a > b ? 1 : 0;
    }

    /** -1, 0 or 1: two's complement order, the narrower vector taken as sign-extended. */
    int compareSigned(const BitVector &other) const {
        return BitVectorSupport::compareSigned(data(), hull(), other.data(), other.hull());
    }
};

} // namespace Container
} // namespace Tindle

#endif
