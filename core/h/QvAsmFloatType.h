// The IR's description of a floating-point format.
//
// The IR lies outside these libraries; the floating-point helpers of the RISC operators read
// only the layout of the format: where the exponent, significand and sign sit in a value, the
// exponent bias, and whether the format has denormalized numbers.
#ifndef QV_ASM_FLOAT_TYPE_H
#define QV_ASM_FLOAT_TYPE_H

#include "omber/util/Interval.h"

#include <cstdint>

class QvAsmFloatType {
public:
    /** Bit positions within a value, counted from the least significant bit. */
    typedef Tindle::Container::Interval<std::uint64_t> BitRange;

    QvAsmFloatType(const BitRange &significandBits, const BitRange &exponentBits,
                   std::uint64_t signBit, std::uint64_t exponentBias, bool gradualUnderflow)
        : significandBits_(significandBits), exponentBits_(exponentBits), signBit_(signBit),
          exponentBias_(exponentBias), gradualUnderflow_(gradualUnderflow) {}

    virtual ~QvAsmFloatType() {}

    BitRange significandBits() const { return significandBits_; }
    BitRange exponentBits() const { return exponentBits_; }
    std::uint64_t signBit() const { return signBit_; }
    std::uint64_t exponentBias() const { return exponentBias_; }
    /** True when the format has denormalized numbers. */
    bool gradualUnderflow() const { return gradualUnderflow_; }

private:
    BitRange significandBits_;
    BitRange exponentBits_;
    std::uint64_t signBit_;
    std::uint64_t exponentBias_;
    bool gradualUnderflow_;
};

#endif
