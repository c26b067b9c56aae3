#include "MachRegister.h"

#include <cstddef>
#include <vector>

namespace Travex {

namespace {

// The names of a family (its size and count are in the shape table below).
struct Family {
    std::uint32_t archByte;
    std::uint32_t family;
    std::vector<std::string> names; // qualified
};

#define TRAVEX_REG_NAME_(n) #n,
#define TRAVEX_REG_ROW_(ns, tag, archByte, fam, bytes, LIST)                 \
    {                                                                        \
        const char *names[] = {LIST(TRAVEX_REG_NAME_)};                      \
        Family f{archByte, fam, {}};                                         \
        for (const char *n : names)                                          \
            f.names.push_back(std::string(#ns "::") + n);                    \
        t->push_back(f);                                                     \
    }

// Built once and never freed: registers are named from destructors of static objects too.
const std::vector<Family> &families() {
    static const std::vector<Family> *const table = [] {
        auto *t = new std::vector<Family>;
        TRAVEX_REGISTER_FAMILIES(TRAVEX_REG_ROW_)
        return t;
    }();
    return *table;
}
#undef TRAVEX_REG_ROW_
#undef TRAVEX_REG_NAME_

// Families by architecture byte and family number: registers are looked up for every operand
// a decoder builds, so the lookup is two indexings rather than a search.
const Family *familyOf(std::int32_t id) {
    typedef std::vector<const Family *> ByNumber;
    static const ByNumber *const *const index = [] {
        ByNumber **byArch = new ByNumber *[256]();
        for (const Family &f : families()) {
            if (!byArch[f.archByte])
                byArch[f.archByte] = new ByNumber(256, nullptr);
            (*byArch[f.archByte])[f.family] = &f;
        }
        return static_cast<const ByNumber *const *>(byArch);
    }();
    const std::uint32_t u = static_cast<std::uint32_t>(id);
    const ByNumber *byNumber = index[u >> 24];
    return byNumber ? (*byNumber)[(u >> 16) & 0xff] : nullptr;
}

const std::string *nameOf(std::int32_t id) {
    const Family *f = familyOf(id);
    const std::uint32_t n = static_cast<std::uint32_t>(id) & 0xffff;
    return f && n < f->names.size() ? &f->names[n] : nullptr;
}

} // namespace

const std::string &MachRegister::name() const {
    static const std::string *const none = new std::string("<no register>");
    const std::string *n = nameOf(reg_);
    return n ? *n : *none;
}

MachRegister MachRegister::getPC(Architecture arch) {
    switch (arch) {
    case Arch_x86: return x86::eip;
    case Arch_x86_64: return x86_64::rip;
    case Arch_aarch64: return aarch64::pc;
    case Arch_ppc32: return ppc32::pc;
    case Arch_ppc64: return ppc64::pc;
    default: return MachRegister();
    }
}

MachRegister MachRegister::getStackPointer(Architecture arch) {
    switch (arch) {
    case Arch_x86: return x86::esp;
    case Arch_x86_64: return x86_64::rsp;
    case Arch_aarch64: return aarch64::sp;
    // r1 by the PowerPC calling conventions: the hardware has no stack register of its own.
    case Arch_ppc32: return ppc32::r1;
    case Arch_ppc64: return ppc64::r1;
    default: return MachRegister();
    }
}

bool MachRegister::isFlag() const {
    return (isValid() && family() == x86::zf.family() && getArchitecture() == Arch_x86) ||
           (isValid() && family() == aarch64::z.family() && getArchitecture() == Arch_aarch64);
}

bool MachRegister::isZeroFlag() const { return *this == x86::zf || *this == aarch64::z; }

bool MachRegister::isStackPointer() const {
    static const MachRegister sps[] = {x86::esp, x86::sp, x86_64::rsp, x86_64::esp, x86_64::sp,
                                       aarch64::sp, aarch64::wsp, ppc32::r1, ppc64::r1};
    for (MachRegister r : sps)
        if (*this == r)
            return true;
    return false;
}

std::uint32_t MachRegister::regClass() const {
    Architecture a = getArchitecture();
    unsigned gprFamilies = a == Arch_x86_64 ? 5 : a == Arch_x86 ? 4 : 0;
    if (family() < gprFamilies) return 0x10000;
    return 0x100000u | family();
}

} // namespace Travex
