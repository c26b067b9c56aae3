#include "MachRegister.h"

#include <cstddef>
#include <vector>

namespace Travex {

namespace {

struct Family {
    std::uint32_t archByte;
    std::uint32_t family;
    std::uint32_t size;
    std::vector<std::string> names; // qualified
};

#define TRAVEX_REG_NAME_(n) #n,
#define TRAVEX_REG_ROW_(ns, tag, archByte, fam, bytes, LIST)                 \
    {                                                                        \
        const char *names[] = {LIST(TRAVEX_REG_NAME_)};                      \
        Family f{archByte, fam, bytes, {}};                                  \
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

bool MachRegister::isValid() const { return nameOf(reg_) != nullptr; }

std::uint32_t MachRegister::size() const {
    return isValid() ? familyOf(reg_)->size : 0;
}

const std::string &MachRegister::name() const {
    static const std::string *const none = new std::string("<no register>");
    const std::string *n = nameOf(reg_);
    return n ? *n : *none;
}

MachRegister MachRegister::inFamilyOf(MachRegister r, unsigned n) {
    const Family *f = familyOf(r.reg_);
    if (!f || n >= f->names.size())
        return MachRegister();
    return MachRegister(static_cast<std::int32_t>((static_cast<std::uint32_t>(r.reg_) & 0xffff0000u) | n));
}

MachRegister MachRegister::getPC(Architecture arch) {
    switch (arch) {
    case Arch_x86: return x86::eip;
    case Arch_x86_64: return x86_64::rip;
    default: return MachRegister();
    }
}

MachRegister MachRegister::getStackPointer(Architecture arch) {
    switch (arch) {
    case Arch_x86: return x86::esp;
    case Arch_x86_64: return x86_64::rsp;
    default: return MachRegister();
    }
}

} // namespace Travex
