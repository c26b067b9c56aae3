// Stand-in for the instruction library's typed operand values.
#ifndef TRAVEX_CORE_RESULT_H
#define TRAVEX_CORE_RESULT_H

#include <cstdint>
#include <string>

namespace Travex {
namespace Brennac {

/** The 27 value types of operand expressions. The byte width of each is the table in
 *  Expression::size; the codes are what the instruction library stores and compares. */
enum Result_Type {
    bit_flag = 0,
    s8 = 1,
    u8 = 2,
    s16 = 3,
    u16 = 4,
    u24 = 5,
    s32 = 6,
    u32 = 7,
    s48 = 8,
    u48 = 9,
    s64 = 10,
    u64 = 11,
    sp_float = 12,
    dp_float = 13,
    invalid_type = 14,
    m_unsized = 15,
    dbl128 = 16,
    m192 = 17,
    m256 = 18,
    m_reserved = 19,
    m512 = 20,
    // x87 memory: the 80-bit extended real and packed BCD, the environment of the 16- and
    // 32-bit forms and the saved state of fsave/frstor by operand size.
    m80 = 21,
    m112 = 22,
    m224 = 23,
    m752 = 24,
    m864 = 25,
    // A tile register: 1 KiB.
    m8192 = 26
};

/** A value of one of the types above: the bits, the type and whether the value is known. */
struct Result {
    std::uint64_t val;
    Result_Type type;
    bool defined;

    Result() : val(0), type(u32), defined(false) {}
    explicit Result(Result_Type t) : val(0), type(t), defined(false) {}
    Result(Result_Type t, std::uint64_t v) : val(0), type(t), defined(true) { set(v); }

    /** Stores v cut to the type's width (sign-extended for the signed types). */
    void set(std::uint64_t v) {
        switch (type) {
        case s8: val = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(v))); break;
        case u8: val = v & 0xff; break;
        case s16: val = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(v))); break;
        case u16: val = v & 0xffff; break;
        case s32: val = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))); break;
        case u32: val = v & 0xffffffffu; break;
        case bit_flag: val = v ? 1 : 0; break;
        default: val = v; break;
        }
        defined = true;
    }
    /** The value as an unsigned 64-bit number (signed types sign-extended). */
    std::uint64_t convert() const { return val; }

    bool operator==(const Result &o) const {
        return defined == o.defined && type == o.type && (!defined || val == o.val);
    }
    bool operator!=(const Result &o) const { return !(*this == o); }
};

} // namespace Brennac
} // namespace Travex

#endif
