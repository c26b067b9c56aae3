// Small integer routines used beside the bit vectors.
#ifndef TINDLE_INTEGER_OPS_H
#define TINDLE_INTEGER_OPS_H

#include "alwaysAssert.h"
#include <cstddef>
#include <cstdint>

namespace IntegerOps {

/** The low @p width bits set (all for the type's width, none for 0). */
template <typename T> inline T genMask(std::size_t width) {
    TRAVEX_ASSERT(width<=8*sizeof(T));
    return width >= 8 * sizeof(T) ? ~T(0) : (T(1) << width) - T(1);
}

/** @p value sign-extended from @p from_width to @p to_width bits: when bit from_width-1 is set,
 *  the bits between the two widths are set as well. Bits at and above to_width are left alone. */
template <typename T = std::uint64_t>
inline T signExtend2(T value, std::size_t from_width, std::size_t to_width) {
    TRAVEX_ASSERT(from_width<=8*sizeof(T));
    TRAVEX_ASSERT(to_width<=8*sizeof(T));
    std::size_t width = from_width;
    TRAVEX_ASSERT(width>0 && width<=8*sizeof(T));
    if (0 == (value & (T(1) << (from_width - 1))))
        return value;
    return value | (genMask<T>(to_width) ^ genMask<T>(from_width));
}

} // namespace IntegerOps

#endif
