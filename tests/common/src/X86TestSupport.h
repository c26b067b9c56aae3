#ifndef TRAVEX_TESTS_X86_TEST_SUPPORT_H
#define TRAVEX_TESTS_X86_TEST_SUPPORT_H

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "arch-x86.h"

namespace x86test {

// The 15 bytes the decoder may read: the given ones, then zeros.
struct Window {
    unsigned char bytes[NS_x86::maxInstructionLength] = {};
    Window(std::initializer_list<unsigned> code) {
        unsigned i = 0;
        for (unsigned b : code)
            if (i < sizeof bytes)
                bytes[i++] = static_cast<unsigned char>(b);
    }
};

// One decode with every record supplied; the bytes are padded to the 15 the decoder may read.
struct Decoded {
    NS_x86::ia32_memacc mac[3];
    NS_x86::ia32_condition cond;
    ia32_locations loc;
    NS_x86::ia32_instruction insn;
    Window window;

    Decoded(std::initializer_list<unsigned> code, bool mode64,
            unsigned caps = NS_x86::CAP_MEMACCESS | NS_x86::CAP_CONDITION)
        : insn(mac, &cond, &loc), window(code) {
        NS_x86::ia32_decode(caps, window.bytes, insn, mode64);
    }

    bool legal() const { return insn.entry && !(insn.legacyType & NS_x86::ILLEGAL); }
    entryID id() { return insn.entry ? insn.entry->getID(&loc) : No_Entry; }
    std::string name() {
        const char* n = insn.entry ? insn.entry->name(&loc) : nullptr;
        return n ? n : "";
    }
};

inline std::string hex(std::initializer_list<unsigned> code) {
    std::string s;
    char buf[4];
    for (unsigned b : code) {
        snprintf(buf, sizeof buf, "%02x ", b);
        s += buf;
    }
    return s;
}

} // namespace x86test

#endif
