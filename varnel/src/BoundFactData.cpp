#include "BoundFactData.h"

#include "CFG.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <set>
#include <utility>

using Travex::Varnel::parsing_printf_int;

namespace {

const std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
const std::int64_t kGreatest = std::numeric_limits<std::int64_t>::max();

// Euclid's algorithm on magnitudes: strides are never negative here and differences between
// ends are taken as unsigned distances, so no remainder can overflow.
std::uint64_t GCD(std::uint64_t a, std::uint64_t b) {
    while (b != 0) {
        std::uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

bool fits(__int128 v) { return v >= kLeast && v <= kGreatest; }

// The value a 128-bit result leaves in a 64-bit register.
std::int64_t wrap(__int128 v) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<unsigned __int128>(v)));
}

std::uint64_t distance(std::int64_t from, std::int64_t to) {
    return static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
}

bool zeroBased(const StridedInterval &i) { return i.stride == 1 && i.low == 0; }

// The least 2^k - 1 at or above v (v not negative): every bit below v's highest one is set.
std::int64_t smear(std::int64_t v) {
    std::uint64_t u = static_cast<std::uint64_t>(v);
    for (int s = 1; s < 64; s <<= 1)
        u |= u >> s;
    return static_cast<std::int64_t>(u);
}

// x with x * a = 1 modulo m, for a and m without common factor (m > 0).
__int128 inverseModulo(__int128 a, __int128 m) {
    __int128 r0 = m, r1 = ((a % m) + m) % m;
    __int128 t0 = 0, t1 = 1;
    while (r1 != 0) {
        __int128 q = r0 / r1;
        __int128 r = r0 - q * r1;
        r0 = r1;
        r1 = r;
        __int128 t = t0 - q * t1;
        t0 = t1;
        t1 = t;
    }
    return ((t0 % m) + m) % m;
}

} // namespace

const StridedInterval StridedInterval::top(1, kLeast, kGreatest);
const StridedInterval StridedInterval::bottom(-1, 0, 0);

void StridedInterval::setExact(__int128 s, __int128 l, __int128 h) {
    if (s < 0) {
        s = -s;
        std::swap(l, h);
    }
    if (l > h || !fits(s) || !fits(l) || !fits(h)) {
        *this = top;
        return;
    }
    stride = static_cast<std::int64_t>(s);
    low = static_cast<std::int64_t>(l);
    high = static_cast<std::int64_t>(h);
}

void StridedInterval::Neg() {
    if (empty()) {
        *this = bottom;
        return;
    }
    setExact(stride, -static_cast<__int128>(high), -static_cast<__int128>(low));
}

void StridedInterval::Not() {
    if (empty()) {
        *this = bottom;
        return;
    }
    std::int64_t l = ~high;
    high = ~low;
    low = l;
}

namespace {

// The sum of the receiver and an operand whose ends are given exactly (Sub passes the negated
// ends, which need not fit in 64 bits). A sum whose two ends wrap by the same amount is the
// exact set of wrapped sums; one that spans more than the number line or wraps at one end only
// is everything.
StridedInterval addEnds(const StridedInterval &a, std::int64_t oStride, __int128 oLow,
                        __int128 oHigh) {
    __int128 l = static_cast<__int128>(a.low) + oLow;
    __int128 h = static_cast<__int128>(a.high) + oHigh;
    __int128 span = h - l;
    if (span < 0 || span > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max()))
        return StridedInterval::top;
    std::int64_t wl = wrap(l), wh = wrap(h);
    if (wh < wl)
        return StridedInterval::top;
    std::uint64_t g = GCD(static_cast<std::uint64_t>(a.stride), static_cast<std::uint64_t>(oStride));
    return StridedInterval(static_cast<std::int64_t>(g), wl, wh);
}

} // namespace

void StridedInterval::Add(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    if (*this == top || o == top) {
        *this = top;
        return;
    }
    *this = addEnds(*this, o.stride, o.low, o.high);
}

void StridedInterval::Sub(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    if (*this == top || o == top) {
        *this = top;
        return;
    }
    *this = addEnds(*this, o.stride, -static_cast<__int128>(o.high), -static_cast<__int128>(o.low));
}

void StridedInterval::And(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    // x & c lies in [0, c] only for a constant c that is not negative.
    std::int64_t bound;
    if (IsConst())
        bound = low;
    else if (o.IsConst())
        bound = o.low;
    else
        bound = -1;
    if (bound < 0)
        *this = top;
    else
        *this = StridedInterval(1, 0, bound);
}

void StridedInterval::Or(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    std::int64_t a, b;
    if (IsConst() && zeroBased(o)) {
        a = low;
        b = o.high;
    } else if (zeroBased(*this) && (o.IsConst() || zeroBased(o))) {
        a = high;
        b = o.high;
    } else {
        *this = top;
        return;
    }
    // Or of numbers up to a and b can set every bit below the highest bit of either.
    if (a < 0 || b < 0)
        *this = top;
    else
        *this = StridedInterval(1, 0, smear(a | b));
}

void StridedInterval::Xor(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    parsing_printf_int("StridedInterval::Xor: not implemented, widen\n");
    *this = top;
}

void StridedInterval::Mul(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    __int128 k;
    const StridedInterval *other;
    if (IsConst()) {
        k = low;
        other = &o;
    } else if (o.IsConst()) {
        k = o.low;
        other = this;
    } else {
        *this = top;
        return;
    }
    StridedInterval r = *other;
    r.setExact(k * r.stride, k * r.low, k * r.high);
    *this = r;
}

void StridedInterval::divideBy(std::int64_t k) {
    __int128 ql = static_cast<__int128>(low) / k;
    __int128 qh = static_cast<__int128>(high) / k;
    if (ql == qh) {
        setExact(0, ql, qh);
        return;
    }
    if (ql > qh) {
        *this = top;
        return;
    }
    // The quotients step evenly only when every member is a multiple of k.
    __int128 s = (stride % k == 0 && low % k == 0) ? stride / k : 1;
    setExact(s == 0 ? 1 : s, ql, qh);
}

void StridedInterval::Div(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    if (!o.IsConst() || o.low == 0) {
        *this = top;
        return;
    }
    divideBy(o.low);
}

void StridedInterval::ShiftLeft(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    if (!o.IsConst() || o.low < 0 || o.low > 30) {
        *this = top;
        return;
    }
    Mul(StridedInterval(std::int64_t(1) << o.low));
}

void StridedInterval::ShiftRight(const StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    // Dividing negative members truncates toward zero where a shift rounds down.
    if (!o.IsConst() || o.low < 0 || o.low > 30 || low < 0) {
        *this = top;
        return;
    }
    divideBy(std::int64_t(1) << o.low);
}

void StridedInterval::Join(const StridedInterval &o) {
    if (*this == top)
        return;
    if (o == top) {
        *this = top;
        return;
    }
    if (empty()) {
        *this = o.empty() ? bottom : o;
        return;
    }
    if (o.empty())
        return;
    std::set<std::int64_t> ends{low, high, o.low, o.high};
    if (ends.size() == 1)
        return;
    std::uint64_t g = GCD(static_cast<std::uint64_t>(stride), static_cast<std::uint64_t>(o.stride));
    std::int64_t prev = *ends.begin();
    for (std::int64_t v : ends) {
        g = GCD(g, distance(prev, v));
        prev = v;
    }
    // A step wider than the greatest stride only happens for the two ends of the number line;
    // stride 1 still holds both.
    if (g > static_cast<std::uint64_t>(kGreatest))
        g = 1;
    *this = StridedInterval(static_cast<std::int64_t>(g), *ends.begin(), *ends.rbegin());
}

void StridedInterval::Intersect(StridedInterval &o) {
    if (empty() || o.empty()) {
        *this = bottom;
        return;
    }
    if (IsConst() || o.IsConst()) {
        // c is the single member; `range` the interval it must belong to.
        const std::int64_t c = IsConst() ? low : o.low;
        const StridedInterval &range = IsConst() ? o : *this;
        bool member;
        if (range.IsConst())
            member = range.low == c;
        else
            member = range.low <= c && c <= range.high &&
                     distance(range.low, c) % static_cast<std::uint64_t>(range.stride) == 0;
        if (member) {
            *this = StridedInterval(c);
        } else {
            parsing_printf_int("Interval set to bottom!\n");
            *this = bottom;
        }
        return;
    }
    if (o.high < low || high < o.low) {
        *this = bottom;
        return;
    }
    const __int128 s1 = stride, s2 = o.stride;
    const __int128 g = static_cast<__int128>(GCD(static_cast<std::uint64_t>(stride),
                                                 static_cast<std::uint64_t>(o.stride)));
    const __int128 diff = static_cast<__int128>(o.low) - low;
    if (diff % g != 0) {
        *this = bottom;
        return;
    }
    // Members of both: t = low + s1 * m with s1 * m = diff modulo s2, so m is fixed modulo s2 / g
    // and the common members step by the least common multiple.
    const __int128 m2 = s2 / g;
    const __int128 L = s1 / g * s2;
    __int128 m = (((diff / g) % m2) + m2) % m2;
    m = (m * inverseModulo(s1 / g, m2)) % m2;
    __int128 t = static_cast<__int128>(low) + s1 * m;
    if (t < o.low)
        t += (static_cast<__int128>(o.low) - t + L - 1) / L * L;
    const __int128 h = high < o.high ? high : o.high;
    if (h < t) {
        *this = bottom;
        return;
    }
    __int128 last = h - (h - t) % L;
    // A step wider than the greatest stride holds at most two members below the greatest end;
    // the second one's stride cannot be stored, so the members are kept with a narrower step.
    if (!fits(L))
        setExact(last == t ? 0 : s2, t, last);
    else
        setExact(L, t, last);
}

void StridedInterval::DeleteElement(std::int64_t v) {
    if (empty()) {
        *this = bottom;
        return;
    }
    if (IsConst())
        return;
    if (v == low && v == high) {
        *this = bottom;
        return;
    }
    if (v == low)
        low = wrap(static_cast<__int128>(v) + stride);
    if (v == high)
        high = wrap(static_cast<__int128>(high) - stride);
    if (high < low)
        *this = bottom;
}

std::uint64_t StridedInterval::size() const {
    if (empty())
        return 0;
    if (IsConst())
        return 1;
    return distance(low, high) / static_cast<std::uint64_t>(stride);
}

bool StridedInterval::operator<(const StridedInterval &o) const {
    if (stride != o.stride)
        return stride < o.stride;
    if (low != o.low)
        return low < o.low;
    return high < o.high;
}

std::string StridedInterval::format() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%" PRId64 "[%" PRId64 ",%" PRId64 "] %" PRIx64 "[%" PRIx64
                  ",%" PRIx64 "]",
                  stride, low, high, static_cast<std::uint64_t>(stride),
                  static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(high));
    return buf;
}

void StridedInterval::Print() const { parsing_printf_int("%s\n", format().c_str()); }
