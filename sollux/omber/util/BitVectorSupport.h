// Word-level algorithms of the bit vectors.
//
// Every algorithm works on a plain array of words and a bit range inside it, so that one
// function serves a whole vector, a part of one, or two parts of the same vector. A range is cut
// at word boundaries into pieces; each piece is shifted down to bit 0, masked, and handed to a
// small processor object, which may change it (the new bits are written back into the piece
// only) and may stop the walk. Bit i of an array is bit i % w of word i / w, w being the width
// of a word.
#ifndef TINDLE_BIT_VECTOR_SUPPORT_H
#define TINDLE_BIT_VECTOR_SUPPORT_H

#include "omber/util/Assert.h"
#include "omber/util/Interval.h"
#include "omber/util/Optional.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

// The walks run on the hot path of constant folding: their frames, a few lines each, must fold
// into the one loop of the caller rather than stay calls per piece.
#define TINDLE_BIT_VECTOR_INLINE inline __attribute__((always_inline))

namespace Tindle {
namespace Container {

/** A closed range of bit indices; the empty range is the interval's empty value. */
typedef Interval<std::uint64_t> BitRange;

namespace BitVectorSupport {

template <class Word> struct bitsPerWord {
    static constexpr std::size_t value = 8 * sizeof(Word);
};

/** Direction in which a traversal visits the pieces of a range. */
enum ScanDirection { LowToHigh, HighToLow };

/** A word whose bits @p offset to @p offset + @p nbits - 1 are set and all others clear. */
template <class Word = std::uint32_t>
TINDLE_BIT_VECTOR_INLINE Word bitMask(std::size_t offset, std::size_t nbits) {
    typedef typename std::remove_const<Word>::type W;
    TINDLE_REQUIRE(offset + nbits <= bitsPerWord<Word>::value);
    if (0 == nbits)
        return W(0);
    return W(W(W(~W(0)) >> (bitsPerWord<Word>::value - nbits)) << offset);
}

namespace Detail {

inline unsigned lowestSetBit(std::uint64_t w) { return __builtin_ctzll(w); }
inline unsigned highestSetBit(std::uint64_t w) { return 63 - __builtin_clzll(w); }
inline unsigned countOnes(std::uint64_t w) { return __builtin_popcountll(w); }

/** Calls @p visit(wordIndex, pieceNumber, shift, nbits) for every piece of the non-empty
 *  @p range in the given direction until it returns true. Piece numbers count the words of the
 *  range from 0 at its lowest word. */
template <class Word, class Visit>
TINDLE_BIT_VECTOR_INLINE void walkPieces(const BitRange &range, ScanDirection direction,
                                         Visit &&visit) {
    const std::size_t bpw = bitsPerWord<Word>::value;
    const std::uint64_t firstWordIdx = range.least() / bpw;
    const std::uint64_t lastWordIdx = range.greatest() / bpw;
    const std::size_t firstShift = range.least() % bpw;
    if (firstWordIdx == lastWordIdx) {
        visit(firstWordIdx, std::uint64_t(0), firstShift, std::size_t(range.size()));
        return;
    }
    const std::size_t lastBits = range.greatest() % bpw + 1;
    const std::uint64_t lastPiece = lastWordIdx - firstWordIdx;
    if (LowToHigh == direction) {
        if (visit(firstWordIdx, std::uint64_t(0), firstShift, bpw - firstShift))
            return;
        for (std::uint64_t k = 1; k < lastPiece; ++k) {
            if (visit(firstWordIdx + k, k, std::size_t(0), bpw))
                return;
        }
        visit(lastWordIdx, lastPiece, std::size_t(0), lastBits);
    } else {
        if (visit(lastWordIdx, lastPiece, std::size_t(0), lastBits))
            return;
        for (std::uint64_t k = lastPiece - 1; k > 0; --k) {
            if (visit(firstWordIdx + k, k, std::size_t(0), bpw))
                return;
        }
        visit(firstWordIdx, std::uint64_t(0), firstShift, bpw - firstShift);
    }
}

/** The @p nbits (at most a word) bits of @p words from bit @p pos up, shifted down to bit 0;
 *  bits above nbits are unspecified. Reads only the words that hold those bits. */
template <class Word>
TINDLE_BIT_VECTOR_INLINE typename std::remove_const<Word>::type
extract(const Word *words, std::uint64_t pos, std::size_t nbits) {
    typedef typename std::remove_const<Word>::type W;
    const std::size_t bpw = bitsPerWord<Word>::value;
    const std::uint64_t idx = pos / bpw;
    const std::size_t bit = pos % bpw;
    W v = W(words[idx] >> bit);
    if (bit + nbits > bpw)
        v = W(v | W(words[idx + 1] << (bpw - bit)));
    return v;
}

/** Per-call scratch words, zeroed: on the stack for short ranges, on the heap beyond. */
template <class Word> class TemporaryWords {
    static constexpr std::size_t inlineWords = 16;
    Word inline_[inlineWords];
    std::unique_ptr<Word[]> heap_;
    Word *words_;

public:
    explicit TemporaryWords(std::size_t nWords) {
        if (nWords <= inlineWords) {
            words_ = inline_;
        } else {
            heap_.reset(new Word[nWords]);
            words_ = heap_.get();
        }
        std::memset(words_, 0, nWords * sizeof(Word));
    }
    TemporaryWords(const TemporaryWords &) = delete;
    TemporaryWords &operator=(const TemporaryWords &) = delete;

    Word *get() { return words_; }
};

} // namespace Detail

/** Hands the piece of @p nbits bits at @p shift in @p word to @p processor, shifted down and
 *  masked; when the word is modifiable and the processor changed the piece, the new bits are
 *  written back into the piece alone. Returns true when the processor stops the walk. */
template <class Processor, class Word>
TINDLE_BIT_VECTOR_INLINE bool processWord(Processor &&processor, Word &word, std::size_t shift,
                                          std::size_t nbits) {
    typedef typename std::remove_const<Word>::type W;
    TINDLE_REQUIRE(shift < bitsPerWord<Word>::value);
    TINDLE_REQUIRE(nbits <= bitsPerWord<Word>::value);
    if (bitsPerWord<Word>::value == nbits) {
        if constexpr (std::is_const<Word>::value) {
            return processor(W(word), nbits);
        } else {
            W tmp = word;
            const bool stop = processor(tmp, nbits);
            word = tmp;
            return stop;
        }
    }
    const W mask = bitMask<W>(0, nbits);
    const W piece = W(W(word >> shift) & mask);
    if constexpr (std::is_const<Word>::value) {
        return processor(piece, nbits);
    } else {
        W tmp = piece;
        const bool stop = processor(tmp, nbits);
        if (tmp != piece)
            word = W((word & W(~W(mask << shift))) | W(W(tmp & mask) << shift));
        return stop;
    }
}

/** The same for a pair of pieces at the same place of two words: @p word1 is read, @p word2 may
 *  be modified. */
template <class Processor, class Word1, class Word2>
TINDLE_BIT_VECTOR_INLINE bool processWord(Processor &&processor, const Word1 &word1, Word2 &word2,
                                          std::size_t shift, std::size_t nbits) {
    typedef typename std::remove_const<Word2>::type W;
    TINDLE_REQUIRE(shift < bitsPerWord<Word2>::value);
    TINDLE_REQUIRE(nbits <= bitsPerWord<Word2>::value);
    if (bitsPerWord<Word2>::value == nbits) {
        // A whole word: nothing to mask or merge.
        if constexpr (std::is_const<Word2>::value) {
            return processor(W(word1), W(word2), nbits);
        } else {
            W tmp = word2;
            const bool stop = processor(W(word1), tmp, nbits);
            word2 = tmp;
            return stop;
        }
    }
    const W mask = bitMask<W>(0, nbits);
    const W piece1 = W(W(word1 >> shift) & mask);
    const W piece2 = W(W(word2 >> shift) & mask);
    if constexpr (std::is_const<Word2>::value) {
        return processor(piece1, piece2, nbits);
    } else {
        W tmp = piece2;
        const bool stop = processor(piece1, tmp, nbits);
        if (tmp != piece2)
            word2 = W((word2 & W(~W(mask << shift))) | W(W(tmp & mask) << shift));
        return stop;
    }
}

/** Walks the pieces of @p range in @p direction, handing each to @p processor, until the last
 *  piece or until the processor stops the walk. An empty range has no pieces. */
template <class Processor, class Word>
TINDLE_BIT_VECTOR_INLINE void traverse(Processor &&processor, Word *words, const BitRange &range,
                     ScanDirection direction = LowToHigh) {
    if (range.isEmpty())
        return;
    Detail::walkPieces<Word>(range, direction,
                             [&](std::uint64_t wordIdx, std::uint64_t, std::size_t shift,
                                 std::size_t nbits) {
                                 return processWord(processor, words[wordIdx], shift, nbits);
                             });
}

/** Copies the bits of @p srcRange in @p src to @p dstRange in @p dst, a word of the destination
 *  at a time; bits of @p dst outside the range keep their values. The arrays must differ. */
template <class Word>
TINDLE_BIT_VECTOR_INLINE void nonoverlappingCopy(const Word *src, const BitRange &srcRange,
                                                 Word *dst, const BitRange &dstRange) {
    TINDLE_REQUIRE(srcRange.size()==dstRange.size());
    TINDLE_REQUIRE(src != dst);
    if (dstRange.isEmpty())
        return;
    const std::size_t bpw = bitsPerWord<Word>::value;
    const std::uint64_t srcLeast = srcRange.least();
    const std::size_t dstOffset = dstRange.least() % bpw;
    Detail::walkPieces<Word>(dstRange, LowToHigh,
                             [&](std::uint64_t wordIdx, std::uint64_t k, std::size_t shift,
                                 std::size_t nbits) {
                                 const std::uint64_t done = 0 == k ? 0 : k * bpw - dstOffset;
                                 const Word v = Detail::extract(src, srcLeast + done, nbits);
                                 const Word mask = bitMask<Word>(shift, nbits);
                                 dst[wordIdx] = Word((dst[wordIdx] & Word(~mask)) |
                                                     (Word(v << shift) & mask));
                                 return false;
                             });
}

/** Walks two ranges of equal size in step: @p range1 of @p words1 is read, @p range2 of
 *  @p words2 may be modified. The processor sees, for every piece of range2, the bits of range1
 *  at the same distance from the range's start. The result is as if range1 were read completely
 *  before range2 changes, so the ranges may overlap, also inside one array. */
template <class Processor, class Word1, class Word2>
TINDLE_BIT_VECTOR_INLINE void traverse2(Processor &&processor, const Word1 *words1,
                                        const BitRange &range1, Word2 *words2,
                                        const BitRange &range2,
                                        ScanDirection direction = LowToHigh) {
    typedef typename std::remove_const<Word2>::type W;
    static_assert(sizeof(Word1) == sizeof(Word2), "operands of one word type");
    TINDLE_REQUIRE((range1.isEmpty() && range2.isEmpty()) ||
                   (!range1.isEmpty() && !range2.isEmpty()));
    TINDLE_REQUIRE(range1.size() == range2.size());
    if (range2.isEmpty())
        return;
    const std::size_t bpw = bitsPerWord<Word2>::value;
    const std::size_t t = range2.least() % bpw;

    // Operand 1 can be read in place unless a piece of range2 is written before the bits of
    // range1 that lie under it are read: a modifying walk must not go towards the source of an
    // overlapping range.
    const bool sameArray = static_cast<const void *>(words1) == static_cast<const void *>(words2);
    const bool inPlace = std::is_const<Word2>::value || !sameArray ||
                         !range1.isOverlapping(range2) || range1 == range2 ||
                         (range2.least() < range1.least() && LowToHigh == direction) ||
                         (range2.least() > range1.least() && HighToLow == direction);
    if (inPlace && range1.least() % bpw == t) {
        // Both ranges start at the same bit of their words: word k of one lies under word k of
        // the other.
        const Word1 *first1 = words1 + range1.least() / bpw;
        Detail::walkPieces<Word2>(range2, direction,
                                  [&](std::uint64_t wordIdx, std::uint64_t k, std::size_t shift,
                                      std::size_t nbits) {
                                      return processWord(processor, first1[k], words2[wordIdx],
                                                         shift, nbits);
                                  });
        return;
    }
    if (inPlace) {
        const std::uint64_t least1 = range1.least();
        Detail::walkPieces<Word2>(range2, direction,
                                  [&](std::uint64_t wordIdx, std::uint64_t k, std::size_t shift,
                                      std::size_t nbits) {
                                      const std::uint64_t done = 0 == k ? 0 : k * bpw - t;
                                      const W w1 = W(Detail::extract(words1, least1 + done, nbits)
                                                     << shift);
                                      return processWord(processor, w1, words2[wordIdx], shift,
                                                         nbits);
                                  });
        return;
    }

    // Otherwise range1 is first copied into scratch words, aligned as range2 is.
    const std::uint64_t size = range2.size();
    const std::size_t nWordsTmp = (size + t + bpw - 1) / bpw;
    Detail::TemporaryWords<W> tmp(nWordsTmp);
    nonoverlappingCopy(reinterpret_cast<const W *>(words1), range1, tmp.get(),
                       BitRange::baseSize(t, size));
    Detail::walkPieces<Word2>(range2, direction,
                              [&](std::uint64_t dstIdx, std::uint64_t wordIdx, std::size_t shift,
                                  std::size_t nbits) {
                                  TINDLE_REQUIRE(wordIdx < nWordsTmp);
                                  return processWord(processor, tmp.get()[wordIdx], words2[dstIdx],
                                                     shift, nbits);
                              });
}

//------------------------------------------------------------------------------------------------
// Processors. One-operand processors take (piece, nbits), two-operand ones (piece1, piece2,
// nbits); piece1 is always read only. Each returns true to stop the walk.
//------------------------------------------------------------------------------------------------

template <class Word> struct SetBits {
    bool operator()(Word &word, std::size_t nbits) {
        word = bitMask<Word>(0, nbits);
        return false;
    }
};

template <class Word> struct ClearBits {
    bool operator()(Word &word, std::size_t) {
        word = 0;
        return false;
    }
};

template <class Word> struct InvertBits {
    bool operator()(Word &word, std::size_t nbits) {
        word = Word(word ^ bitMask<Word>(0, nbits));
        return false;
    }
};

template <class Word> struct CopyBits {
    bool operator()(const Word &src, Word &dst, std::size_t) {
        dst = src;
        return false;
    }
};

namespace Detail {
/** Position of the lowest 1 (or, with @p findClear, the lowest 0), relative to the start of the
 *  range. */
template <class Word, bool findClear> struct LeastSignificantBit {
    std::uint64_t offset = 0;
    Optional<std::uint64_t> result;
    bool operator()(const Word &word, std::size_t nbits) {
        const Word found = findClear ? Word(~word & bitMask<Word>(0, nbits)) : word;
        if (found) {
            result = offset + lowestSetBit(found);
            return true;
        }
        offset += nbits;
        return false;
    }
};
} // namespace Detail

template <class Word> struct LeastSignificantSetBit : Detail::LeastSignificantBit<Word, false> {};
template <class Word> struct LeastSignificantClearBit : Detail::LeastSignificantBit<Word, true> {};

/** Position of the highest 1, relative to the start of the range; walked from high to low with
 *  the offset starting at the range's size. */
template <class Word> struct MostSignificantSetBit {
    std::uint64_t offset;
    Optional<std::uint64_t> result;
    explicit MostSignificantSetBit(std::uint64_t rangeSize) : offset(rangeSize) {}
    bool operator()(const Word &word, std::size_t nbits) {
        TINDLE_REQUIRE(nbits <= offset);
        offset -= nbits;
        if (word) {
            result = offset + Detail::highestSetBit(word);
            return true;
        }
        return false;
    }
};

template <class Word> struct CountSetBits {
    std::uint64_t count = 0;
    bool operator()(const Word &word, std::size_t) {
        count += Detail::countOnes(word);
        return false;
    }
};

/** Lower-case hexadecimal digits, least significant first; up to three bits that do not yet
 *  make a digit are carried into the next piece. */
template <class Word> struct ToString {
    static constexpr std::size_t bitsPerDigit = 4;
    std::string result;
    std::uint64_t remaining = 0;
    std::size_t nremaining = 0;

    bool operator()(const Word &word, std::size_t nbits) {
        static const char digits[] = "0123456789abcdef";
        TINDLE_REQUIRE(nremaining < bitsPerDigit);
        std::uint64_t bits = remaining | (std::uint64_t(word) << nremaining);
        std::size_t nbitsLeft = nremaining + nbits;
        while (nbitsLeft >= bitsPerDigit) {
            result += digits[bits & 0xf];
            bits >>= bitsPerDigit;
            nbitsLeft -= bitsPerDigit;
        }
        remaining = bits;
        nremaining = nbitsLeft;
        return false;
    }
};

/** Adds 1; the carry tells, after the walk, whether the range wrapped from all ones to 0. */
template <class Word> struct Increment {
    bool carry = true;
    bool operator()(Word &word, std::size_t nbits) {
        TINDLE_REQUIRE(carry);
        word = Word((word + 1) & bitMask<Word>(0, nbits));
        carry = 0 == word;
        return !carry;
    }
};

/** Subtracts 1; borrowed tells, after the walk, whether the range wrapped from 0 to all ones. */
template <class Word> struct Decrement {
    bool borrowed = true;
    bool operator()(Word &word, std::size_t nbits) {
        TINDLE_REQUIRE(borrowed);
        borrowed = 0 == word;
        word = Word((word - 1) & bitMask<Word>(0, nbits));
        return !borrowed;
    }
};

/** sum := sum + addend + carry, piece by piece from the low end; the carry out of the last piece
 *  stays in the processor. */
template <class Word> struct AddBits {
    bool carry;
    explicit AddBits(bool carryIn = false) : carry(carryIn) {}
    bool operator()(const Word &addend, Word &sum, std::size_t nbits) {
        static_assert(sizeof(Word) < sizeof(std::uint64_t), "room for the carry");
        const std::uint64_t full = std::uint64_t(sum) + std::uint64_t(addend) + (carry ? 1 : 0);
        sum = Word(full & bitMask<Word>(0, nbits));
        carry = 0 != ((full >> nbits) & 1);
        return false;
    }
};

template <class Word> struct AndBits {
    bool operator()(const Word &src, Word &dst, std::size_t) {
        dst = Word(dst & src);
        return false;
    }
};

template <class Word> struct OrBits {
    bool operator()(const Word &src, Word &dst, std::size_t) {
        dst = Word(dst | src);
        return false;
    }
};

template <class Word> struct XorBits {
    bool operator()(const Word &src, Word &dst, std::size_t) {
        dst = Word(dst ^ src);
        return false;
    }
};

/** Unsigned order of two equally long ranges, walked from high to low. */
template <class Word> struct CompareBits {
    int result = 0;
    bool operator()(const Word &word1, const Word &word2, std::size_t) {
        if (word1 < word2) {
            result = -1;
            return true;
        }
        if (word1 > word2) {
            result = 1;
            return true;
        }
        return false;
    }
};

/** Position of the highest bit in which two equally long ranges differ, relative to the start
 *  of the ranges; walked from high to low with the offset starting at their size. */
template <class Word> struct MostSignificantDifference {
    std::uint64_t offset;
    Optional<std::uint64_t> result;
    explicit MostSignificantDifference(std::uint64_t rangeSize) : offset(rangeSize) {}
    bool operator()(const Word &word1, const Word &word2, std::size_t nbits) {
        TINDLE_REQUIRE(nbits <= offset);
        offset -= nbits;
        const Word diff = Word(word1 ^ word2);
        if (diff) {
            result = offset + Detail::highestSetBit(diff);
            return true;
        }
        return false;
    }
};

//------------------------------------------------------------------------------------------------
// Operations on ranges of word arrays.
//------------------------------------------------------------------------------------------------

namespace Detail {
template <class Word> inline bool bitAt(const Word *words, std::uint64_t idx) {
    const std::size_t bpw = bitsPerWord<Word>::value;
    return 0 != (words[idx / bpw] & bitMask<Word>(idx % bpw, 1));
}
} // namespace Detail

/** Sets every bit of the range to @p value. */
template <class Word> inline void setValue(Word *words, const BitRange &range, bool value) {
    if (value)
        traverse(SetBits<Word>(), words, range);
    else
        traverse(ClearBits<Word>(), words, range);
}

template <class Word> inline void invert(Word *words, const BitRange &range) {
    traverse(InvertBits<Word>(), words, range);
}

namespace Detail {
template <class Processor, class Word>
inline Optional<std::uint64_t> search(Processor &&visitor, const Word *words,
                                      const BitRange &range, ScanDirection direction) {
    traverse(visitor, words, range, direction);
    if (visitor.result)
        return range.least() + visitor.result.get();
    return Optional<std::uint64_t>();
}
} // namespace Detail

/** Index (in the array, not the range) of the lowest set bit of the range, if any. */
template <class Word>
inline Optional<std::uint64_t> leastSignificantSetBit(const Word *words, const BitRange &range) {
    return Detail::search(LeastSignificantSetBit<Word>(), words, range, LowToHigh);
}

/** Index of the lowest clear bit of the range, if any. */
template <class Word>
inline Optional<std::uint64_t> leastSignificantClearBit(const Word *words,
                                                        const BitRange &range) {
    return Detail::search(LeastSignificantClearBit<Word>(), words, range, LowToHigh);
}

/** Index of the highest set bit of the range, if any. */
template <class Word>
inline Optional<std::uint64_t> mostSignificantSetBit(const Word *words, const BitRange &range) {
    return Detail::search(MostSignificantSetBit<Word>(range.size()), words, range, HighToLow);
}

/** True when no bit of the range is set (an empty range included). */
template <class Word> inline bool isAllClear(const Word *words, const BitRange &range) {
    return !leastSignificantSetBit(words, range);
}

/** Moves the range's bits @p n places towards its high end, filling the vacated low bits with
 *  @p newBits; with n at least the size the whole range becomes newBits. */
template <class Word>
inline void shiftLeft(Word *words, const BitRange &range, std::uint64_t n, bool newBits = false) {
    const std::uint64_t s = range.size();
    if (n < s) {
        const std::uint64_t least = range.least();
        traverse2(CopyBits<Word>(), words, BitRange::baseSize(least, s - n), words,
                  BitRange(least + n, range.greatest()), HighToLow);
        setValue(words, BitRange::baseSize(least, n), newBits);
    } else {
        setValue(words, range, newBits);
    }
}

/** Moves the range's bits @p n places towards its low end, filling the vacated high bits with
 *  @p newBits; with n at least the size the whole range becomes newBits. */
template <class Word>
inline void shiftRight(Word *words, const BitRange &range, std::uint64_t n, bool newBits = false) {
    const std::uint64_t s = range.size();
    if (n < s) {
        const std::uint64_t least = range.least();
        traverse2(CopyBits<Word>(), words, BitRange(least + n, range.greatest()), words,
                  BitRange::baseSize(least, s - n), LowToHigh);
        setValue(words, BitRange::baseSize(least + s - n, n), newBits);
    } else {
        setValue(words, range, newBits);
    }
}

/** Rotates the range @p n places towards its low end, the low bits coming back at the top. A
 *  left rotation by n is a right rotation by the size minus n. */
template <class Word> inline void rotateRight(Word *words, const BitRange &range, std::uint64_t n) {
    if (range.isEmpty())
        return;
    const std::uint64_t s = range.size();
    n %= s;
    if (0 == n)
        return;
    const std::size_t bpw = bitsPerWord<Word>::value;
    const std::uint64_t least = range.least();
    Detail::TemporaryWords<Word> tmp((n + bpw - 1) / bpw);
    nonoverlappingCopy<Word>(words, BitRange::baseSize(least, n), tmp.get(),
                             BitRange::baseSize(0, n));
    shiftRight(words, range, n, false);
    nonoverlappingCopy<Word>(tmp.get(), BitRange::baseSize(0, n), words,
                             BitRange::baseSize(least + s - n, n));
}

/** Copies the source range into the destination range: a wider destination gets the source's
 *  top bit in its extra high bits, a narrower one only the source's low bits. Returns the top
 *  bit of the destination afterwards (false when the destination is empty). */
template <class Word>
inline bool signExtend(const Word *src, const BitRange &srcRange, Word *dst,
                       const BitRange &dstRange) {
    if (dstRange.isEmpty())
        return false;
    if (srcRange.isEmpty()) {
        setValue(dst, dstRange, false);
        return false;
    }
    const std::uint64_t s1 = srcRange.size();
    const std::uint64_t s2 = dstRange.size();
    if (s1 < s2) {
        // Read before the copy, which may overwrite it when both ranges share an array.
        const bool sign = Detail::bitAt(src, srcRange.greatest());
        traverse2(CopyBits<Word>(), src, srcRange, dst, BitRange::baseSize(dstRange.least(), s1));
        setValue(dst, BitRange(dstRange.least() + s1, dstRange.greatest()), sign);
        return sign;
    }
    traverse2(CopyBits<Word>(), src, BitRange::baseSize(srcRange.least(), s2), dst, dstRange);
    return Detail::bitAt<Word>(dst, dstRange.greatest());
}

/** Stores the low bits of @p value in the range and clears the range's bits above the 64th. */
template <class Word>
inline void fromInteger(Word *words, const BitRange &range, std::uint64_t value) {
    const std::size_t bpw = bitsPerWord<Word>::value;
    static_assert(64 % bitsPerWord<Word>::value == 0, "words tile 64 bits");
    if (range.isEmpty())
        return;
    Word tmp[64 / bitsPerWord<Word>::value];
    for (std::size_t i = 0; i < 64 / bpw; ++i)
        tmp[i] = Word(value >> (i * bpw));
    const std::uint64_t k = std::min<std::uint64_t>(range.size(), 64);
    nonoverlappingCopy<Word>(tmp, BitRange::baseSize(0, k), words,
                             BitRange::baseSize(range.least(), k));
    if (range.size() > 64)
        setValue(words, BitRange(range.least() + 64, range.greatest()), false);
}

/** The range's low 64 bits (all of it when narrower) as an unsigned number. */
template <class Word> inline std::uint64_t toInteger(const Word *words, const BitRange &range) {
    typedef typename std::remove_const<Word>::type W;
    const std::size_t bpw = bitsPerWord<Word>::value;
    static_assert(64 % bitsPerWord<Word>::value == 0, "words tile 64 bits");
    if (range.isEmpty())
        return 0;
    W tmp[64 / bitsPerWord<Word>::value] = {};
    const std::uint64_t k = std::min<std::uint64_t>(range.size(), 64);
    nonoverlappingCopy<W>(words, BitRange::baseSize(range.least(), k), tmp,
                          BitRange::baseSize(0, k));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 64 / bpw; ++i)
        value |= std::uint64_t(tmp[i]) << (i * bpw);
    return value;
}

/** The array's low @p nbits bits (at most 64) as an unsigned number. */
template <class Word> inline std::uint64_t toInteger(const Word *words, std::uint64_t nbits) {
    const std::size_t bpw = bitsPerWord<Word>::value;
    TINDLE_REQUIRE(nbits <= 64);
    if (0 == nbits)
        return 0;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i * bpw < nbits; ++i)
        value |= std::uint64_t(words[i]) << (i * bpw);
    return nbits < 64 ? value & ((std::uint64_t(1) << nbits) - 1) : value;
}

/** Lower-case hexadecimal text of the range, most significant digit first, one digit for every
 *  4 bits and one more for 1 to 3 bits left at the top; no prefix, leading zeros kept. */
template <class Word> inline std::string toHex(const Word *words, const BitRange &range) {
    ToString<typename std::remove_const<Word>::type> visitor;
    traverse(visitor, words, range, LowToHigh);
    const std::size_t nremaining = visitor.nremaining;
    if (nremaining > 0) {
        TINDLE_REQUIRE(nremaining <= 3);
        visitor.result += char('0' + visitor.remaining);
    }
    std::reverse(visitor.result.begin(), visitor.result.end());
    return visitor.result;
}

/** Adds 1 modulo 2^size; true when the range wrapped from all ones to 0 (and for an empty
 *  range). */
template <class Word> inline bool increment(Word *words, const BitRange &range) {
    Increment<Word> visitor;
    traverse(visitor, words, range, LowToHigh);
    return visitor.carry;
}

/** Subtracts 1 modulo 2^size; true when the range wrapped from 0 to all ones (and for an empty
 *  range). */
template <class Word> inline bool decrement(Word *words, const BitRange &range) {
    Decrement<Word> visitor;
    traverse(visitor, words, range, LowToHigh);
    return visitor.borrowed;
}

/** Two's complement negation modulo 2^size. */
template <class Word> inline void negate(Word *words, const BitRange &range) {
    invert(words, range);
    increment(words, range);
}

/** dst := dst + src + carryIn modulo 2^size; returns the carry out of the top bit. */
template <class Word>
inline bool add(const Word *src, const BitRange &srcRange, Word *dst, const BitRange &dstRange,
                bool carryIn = false) {
    AddBits<Word> visitor(carryIn);
    traverse2(visitor, src, srcRange, dst, dstRange, LowToHigh);
    return visitor.carry;
}

template <class Word>
inline void bitwiseAnd(const Word *src, const BitRange &srcRange, Word *dst,
                       const BitRange &dstRange) {
    traverse2(AndBits<Word>(), src, srcRange, dst, dstRange, LowToHigh);
}

template <class Word>
inline void bitwiseOr(const Word *src, const BitRange &srcRange, Word *dst,
                      const BitRange &dstRange) {
    traverse2(OrBits<Word>(), src, srcRange, dst, dstRange, LowToHigh);
}

template <class Word>
inline void bitwiseXor(const Word *src, const BitRange &srcRange, Word *dst,
                       const BitRange &dstRange) {
    traverse2(XorBits<Word>(), src, srcRange, dst, dstRange, LowToHigh);
}

namespace Detail {

template <class Word>
inline int compareEqualWidth(const Word *words1, const BitRange &range1, const Word *words2,
                             const BitRange &range2) {
    TINDLE_REQUIRE(!range1.isEmpty() && !range2.isEmpty());
    TINDLE_REQUIRE(range1.size() == range2.size());
    CompareBits<typename std::remove_const<Word>::type> visitor;
    traverse2(visitor, words1, range1, words2, range2, HighToLow);
    return visitor.result;
}

template <class Word>
inline int compareSignedEqualWidth(const Word *words1, const BitRange &range1,
                                   const Word *words2, const BitRange &range2) {
    TINDLE_REQUIRE(range1.size()==range2.size());
    const bool g1 = bitAt(words1, range1.greatest());
    const bool g2 = bitAt(words2, range2.greatest());
    if (!g1 && !g2)
        return compareEqualWidth(words1, range1, words2, range2);
    if (g1 != g2)
        return g1 ? -1 : 1;
    // Both negative: the larger pattern is the larger number.
    MostSignificantDifference<typename std::remove_const<Word>::type> visitor(range1.size());
    traverse2(visitor, words1, range1, words2, range2, HighToLow);
    if (!visitor.result)
        return 0;
    return bitAt(words1, range1.least() + visitor.result.get()) ? 1 : -1;
}

} // namespace Detail

/** Unsigned order of two ranges, -1, 0 or 1; the narrower is taken as zero-extended. */
template <class Word>
inline int compare(const Word *words1, const BitRange &range1, const Word *words2,
                   const BitRange &range2) {
    if (range1.isEmpty())
        return isAllClear(words2, range2) ? 0 : -1;
    if (range2.isEmpty())
        return isAllClear(words1, range1) ? 0 : 1;
    const std::uint64_t s1 = range1.size();
    const std::uint64_t s2 = range2.size();
    if (s2 > s1) {
        if (!isAllClear(words2, BitRange(range2.least() + s1, range2.greatest())))
            return -1;
        return Detail::compareEqualWidth(words1, range1, words2,
                                         BitRange::baseSize(range2.least(), s1));
    }
    if (s1 > s2) {
        if (!isAllClear(words1, BitRange(range1.least() + s2, range1.greatest())))
            return 1;
        return Detail::compareEqualWidth(words1, BitRange::baseSize(range1.least(), s2), words2,
                                         range2);
    }
    return Detail::compareEqualWidth(words1, range1, words2, range2);
}

/** Two's complement order of two ranges, -1, 0 or 1; the top bit of each range is its sign and
 *  the narrower is taken as sign-extended. An empty range is 0. */
template <class Word>
inline int compareSigned(const Word *words1, const BitRange &range1, const Word *words2,
                         const BitRange &range2) {
    if (range1.isEmpty() && range2.isEmpty())
        return 0;
    if (range1.isEmpty()) {
        Optional<std::uint64_t> msb = mostSignificantSetBit(words2, range2);
        if (!msb)
            return 0;
        return msb.get() == range2.greatest() ? 1 : -1;
    }
    if (range2.isEmpty()) {
        Optional<std::uint64_t> msb = mostSignificantSetBit(words1, range1);
        if (!msb)
            return 0;
        return msb.get() == range1.greatest() ? -1 : 1;
    }
    const std::uint64_t s1 = range1.size();
    const std::uint64_t s2 = range2.size();
    if (s1 > s2)
        return -compareSigned(words2, range2, words1, range1);
    if (s1 < s2) {
        const bool g1 = Detail::bitAt(words1, range1.greatest());
        const bool g2 = Detail::bitAt(words2, range2.greatest());
        if (!g1 && !g2)
            return compare(words1, range1, words2, range2);
        if (g1 != g2)
            return g1 ? -1 : 1;
        // Both negative: range2 fits in s1 bits only when its extra high bits and the bit below
        // them are all ones; otherwise it lies below every s1-bit number.
        CountSetBits<typename std::remove_const<Word>::type> counter;
        traverse(counter, words2, BitRange(range2.least() + s1, range2.greatest()));
        if (counter.count == s2 - s1 && Detail::bitAt(words2, range2.least() + s1 - 1))
            return Detail::compareSignedEqualWidth(words1, range1, words2,
                                                   BitRange::baseSize(range2.least(), s1));
        return 1;
    }
    return Detail::compareSignedEqualWidth(words1, range1, words2, range2);
}

} // namespace BitVectorSupport
} // namespace Container
} // namespace Tindle

#endif
