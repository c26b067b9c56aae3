// The value domain of the jump-table bound analysis.
//
// A StridedInterval is a set of 64-bit signed integers {low, low + stride, ..., high}: a negative
// stride is the empty set, stride 0 the single value low. Every operation works in place on the
// small value. Arithmetic wraps as two's-complement 64-bit numbers do; where a result would wrap
// around the ends of the number line, or come out with its ends reversed, the operation answers
// `top` (everything) rather than a set that loses members.
#ifndef TRAVEX_VARNEL_BOUNDFACTDATA_H
#define TRAVEX_VARNEL_BOUNDFACTDATA_H

#include <cstdint>
#include <string>

class StridedInterval {
public:
    /** Every 64-bit integer: {1, least, greatest}. */
    static const StridedInterval top;
    /** The empty set: {-1, 0, 0}. */
    static const StridedInterval bottom;

    // constexpr so that top and bottom are set before any other file's static objects read them.
    constexpr StridedInterval() : stride(-1), low(0), high(0) {}
    constexpr StridedInterval(std::int64_t s, std::int64_t l, std::int64_t h) : stride(s), low(l), high(h) {}
    /** The constant v: {0, v, v}. */
    explicit constexpr StridedInterval(std::int64_t v) : stride(0), low(v), high(v) {}

    void Neg();
    void Not();
    void Add(const StridedInterval &o);
    void Sub(const StridedInterval &o);
    void And(const StridedInterval &o);
    void Or(const StridedInterval &o);
    void Xor(const StridedInterval &o);
    void Mul(const StridedInterval &o);
    void Div(const StridedInterval &o);
    void ShiftLeft(const StridedInterval &o);
    void ShiftRight(const StridedInterval &o);
    /** The least strided interval that holds the members of both. */
    void Join(const StridedInterval &o);
    /** The common members (o is not changed). */
    void Intersect(StridedInterval &o);
    /** Removes v when it is an end of the interval; members inside stay. */
    void DeleteElement(std::int64_t v);

    /** The number of steps from low to high: 0 when empty, 1 for a constant. */
    std::uint64_t size() const;
    bool IsConst() const { return stride == 0; }
    bool IsConst(std::int64_t v) const { return stride == 0 && low == v && high == v; }

    bool operator==(const StridedInterval &o) const {
        return stride == o.stride && low == o.low && high == o.high;
    }
    bool operator!=(const StridedInterval &o) const { return !(*this == o); }
    bool operator<(const StridedInterval &o) const;

    /** "stride[low,high] stride[low,high]": decimal, then hexadecimal in two's complement. */
    std::string format() const;
    /** The text of format() and a newline on the parsing debug channel. */
    void Print() const;

    std::int64_t stride;
    std::int64_t low;
    std::int64_t high;

private:
    bool empty() const { return stride < 0; }
    /** Sets the receiver from ends computed exactly; anything that does not fit as a strided
     *  interval of 64-bit numbers becomes top. */
    void setExact(__int128 s, __int128 l, __int128 h);
    /** Division by k > 0 or k < 0 (not 0) with the stride rule shared by Div and ShiftRight. */
    void divideBy(std::int64_t k);
};

#endif
