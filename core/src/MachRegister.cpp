#include "MachRegister.h"

#include <cstddef>

namespace Travex {

namespace {

struct Entry {
    std::int32_t id;
    std::uint32_t size;
    const char *name;
};

const Entry entries[] = {
    {0x18000000, 8, "x86_64::rax"}, {0x18000001, 8, "x86_64::rcx"},
    {0x18000002, 8, "x86_64::rdx"}, {0x18000003, 8, "x86_64::rbx"},
    {0x18000004, 8, "x86_64::rsp"}, {0x18000005, 8, "x86_64::rbp"},
    {0x18000006, 8, "x86_64::rsi"}, {0x18000007, 8, "x86_64::rdi"},
};

const Entry *find(std::int32_t id) {
    for (const Entry &e : entries)
        if (e.id == id)
            return &e;
    return nullptr;
}

} // namespace

bool MachRegister::isValid() const { return find(reg_) != nullptr; }

std::uint32_t MachRegister::size() const {
    const Entry *e = find(reg_);
    return e ? e->size : 0;
}

const std::string &MachRegister::name() const {
    // Names live as long as the process: registers are printed from destructors of static
    // objects too.
    static const std::string *const names = [] {
        std::string *n = new std::string[sizeof entries / sizeof entries[0] + 1];
        for (std::size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i)
            n[i] = entries[i].name;
        n[sizeof entries / sizeof entries[0]] = "<no register>";
        return n;
    }();
    const Entry *e = find(reg_);
    return names[e ? static_cast<std::size_t>(e - entries) : sizeof entries / sizeof entries[0]];
}

} // namespace Travex
