/*
 * Emits x86 code that yields the original program counter after an instruction has been moved,
 * either pushed as a return address or placed in a register. With a process attached the value is
 * written as a constant. Otherwise an IPPatch is queued, and it computes the value at run time
 * from where the new code actually sits.
 */
#include "PCWidget.h"

#include <cassert>
#include <cstdint>
#include <iostream>

namespace Travex {
namespace Relocation {

namespace {

// Appends the low n bytes of v, lowest first: 0x1005 with n of 4 gives 05 10 00 00.
void appendLE(std::vector<unsigned char> &out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

bool isLive(const codeGen &gen) { return gen.addrSpace() && gen.addrSpace()->proc(); }

} // namespace

bool PCWidget::PCtoReturnAddr(const codeGen &templ, const RelocBlock *block, CodeBuffer &buffer) {
    // The address after the original instruction: five bytes at 0x1000 give 0x1005.
    Address value = addr_ + insn_.size();
    if (isLive(templ)) {
        if (templ.getArch() == Arch_x86_64) {
            codeGen gen(16, Arch_x86_64);
            insnCodeGen::generatePush64(gen, value);
            buffer.addPIC(gen, tracker(block));
        } else if (templ.getArch() == Arch_x86) {
            std::vector<unsigned char> bytes{0x68};
            appendLE(bytes, value, 4);
            buffer.addPIC(bytes, tracker(block));
        } else {
            assert(!"Unimplemented architecture!");
        }
        return true;
    }
    // The -1 is no register, since a push needs none.
    buffer.addPatch(new IPPatch(IPPatch::Push, addr_, -1, insn_, block->block(), block->func()), tracker(block));
    return true;
}

bool PCWidget::PCtoReg(const codeGen &templ, const RelocBlock *block, CodeBuffer &buffer) {
    assert(a_.type() == Absloc::Register && "type_ == Register");
    bool upcast = false;
    int r = convertRegID(a_.reg(), upcast);
    Address value = addr_ + insn_.size();
    if (isLive(templ)) {
        std::vector<unsigned char> bytes;
        if (templ.getArch() == Arch_x86_64) {
            // A move of a 64-bit immediate: the 32-bit form would clear the upper half.
            bytes.push_back(static_cast<unsigned char>(0x48 | (r >= 8 ? 1 : 0)));
            bytes.push_back(static_cast<unsigned char>(0xB8 + (r & 7)));
            appendLE(bytes, value, 8);
        } else {
            bytes.push_back(static_cast<unsigned char>(0xB8 + r));
            appendLE(bytes, value, 4);
        }
        buffer.addPIC(bytes, tracker(block));
        return true;
    }
    buffer.addPatch(new IPPatch(IPPatch::Reg, addr_, r, insn_, block->block(), block->func()), tracker(block));
    return true;
}

// Emits a call to the next instruction, an add that corrects the pushed address, and for Reg a pop
// into the register. For Push the corrected value stays on the stack. The code takes 12 bytes in
// 32-bit mode and 13 in 64-bit mode, plus the pop.
bool IPPatch::apply(codeGen &gen, CodeBuffer *) {
    bool wide = gen.getArch() == Arch_x86_64;
    if (trx_debug_reloc) {
        std::cerr << "\t\t IPPatch::apply" << std::endl;
        std::cerr << "\t\t\t Generating IPPatch for target address " << std::hex << addr
                  << ", CodeGen current address " << gen.currAddr() << " and register number " << reg << std::dec
                  << std::endl;
    }
    if (type == Reg) {
        assert(reg != (Register) -1);
        assert(wide || reg < 8);
    }
    // The call pushes the address after itself; the add turns it into the original one.
    Address pushed = gen.currAddr() + 5;
    // For an original next address of 0x1005 and new code at 0x2000, the call pushes 0x2005 and
    // diff is -0x1000.
    std::int64_t diff = static_cast<std::int64_t>(addr + insn.size() - pushed);
    // The add sign-extends a 32-bit immediate, so a larger distance cannot be encoded in 64-bit
    // mode. In 32-bit mode the sum wraps to the right address.
    if (wide && (diff < INT32_MIN || diff > INT32_MAX))
        return false;
    unsigned char *p = gen.cur_ptr();
    const unsigned char call[] = {0xE8, 0, 0, 0, 0};
    for (unsigned char b : call)
        *p++ = b;
    gen.update(p);
    p = gen.cur_ptr();
    if (wide)
        *p++ = 0x48;
    *p++ = 0x81;
    *p++ = 0x04;
    *p++ = 0x24;
    std::uint32_t imm = static_cast<std::uint32_t>(diff);
    for (int i = 0; i < 4; ++i)
        *p++ = static_cast<unsigned char>(imm >> (8 * i));
    if (type == Reg) {
        if (reg >= 8)
            *p++ = 0x41;
        *p++ = static_cast<unsigned char>(0x58 + (reg & 7));
    }
    gen.update(p);
    return true;
}

} // namespace Relocation
} // namespace Travex
