// Stand-in for the toolkit's machine-register identity.
//
// A register is one 32-bit number: the architecture in the top byte (the architecture code's top
// byte, 0x18 for x86-64), the register class in the next byte and the register's number within
// its family in the low byte. Each family is numbered consecutively, so the register n places
// after a family's first one is that register's identity plus n. Only the registers that the
// libraries and their tests use so far are named here.
#ifndef TRAVEX_CORE_MACHREGISTER_H
#define TRAVEX_CORE_MACHREGISTER_H

#include <cstdint>
#include <string>

namespace Travex {

class MachRegister {
public:
    /** The invalid register (identity 0). */
    MachRegister() : reg_(0) {}
    explicit MachRegister(std::int32_t reg) : reg_(reg) {}

    std::int32_t val() const { return reg_; }
    bool isValid() const;
    /** Width in bytes; 0 for a register this table does not know. */
    std::uint32_t size() const;
    /** Qualified name such as "x86_64::rax"; "<no register>" for an unknown identity. */
    const std::string &name() const;

    bool operator<(const MachRegister &other) const { return reg_ < other.reg_; }
    bool operator==(const MachRegister &other) const { return reg_ == other.reg_; }
    bool operator!=(const MachRegister &other) const { return reg_ != other.reg_; }

private:
    std::int32_t reg_;
};

namespace x86_64 {
// General-purpose registers in their encoding order.
const MachRegister rax(0x18000000);
const MachRegister rcx(0x18000001);
const MachRegister rdx(0x18000002);
const MachRegister rbx(0x18000003);
const MachRegister rsp(0x18000004);
const MachRegister rbp(0x18000005);
const MachRegister rsi(0x18000006);
const MachRegister rdi(0x18000007);
} // namespace x86_64

} // namespace Travex

#endif
