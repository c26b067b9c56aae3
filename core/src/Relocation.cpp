/*
 * Writes x86 instruction bytes and lays out relocated code. Emitters write at the generator's
 * current pointer and then hand the new end to update(), without which the bytes would not count
 * as used. CodeBuffer gathers plain bytes and patches in order; layout() writes them out and tells
 * each tracker where its piece landed.
 */
#include "Relocation.h"

#include "MachRegister.h"
#include "Register.h"
#include "arch-x86-codegen.h"

#include <cassert>
#include <cstring>

int trx_debug_reloc = 0;

void codeGen::update(unsigned char *end) {
    assert(end >= buf_.data() && end <= buf_.data() + buf_.size());
    used_ = static_cast<std::size_t>(end - buf_.data());
}

namespace {

// Lowest byte first, moving the caller's pointer along: 0x1234 in two bytes gives 34 12.
void putLE(unsigned char *&p, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        *p++ = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

// The value is split over two instructions, 13 bytes in all: for 0x1122334455667788 the first
// carries 88 77 66 55 and the second 44 33 22 11.
void insnCodeGen::generatePush64(codeGen &gen, std::uint64_t value) {
    unsigned char *p = gen.cur_ptr();
    *p++ = 0x68;
    putLE(p, value, 4);
    const unsigned char high[] = {0xC7, 0x44, 0x24, 0x04};
    for (unsigned char b : high)
        *p++ = b;
    putLE(p, value >> 32, 4);
    gen.update(p);
}

// Copies the instruction with a new displacement, changing its length if needed. Nothing is
// written until all checks have passed, so a false result leaves gen as it was.
bool insnCodeGen::modifyDisp(long newDisp, NS_x86::instruction &insn, codeGen &gen, Travex::Architecture,
                             Travex::Address) {
    if (newDisp < INT32_MIN || newDisp > INT32_MAX)
        return false;
    const unsigned char *src = insn.ptr();
    unsigned type = insn.type();
    unsigned prefixes = NS_x86::count_prefixes(type);
    // A VEX or EVEX prefix ends the prefix bytes; its first byte (C5, C4, 62) is no legacy
    // prefix or REX byte.
    bool vex = (prefixes >= 2 && src[prefixes - 2] == 0xC5) || (prefixes >= 3 && src[prefixes - 3] == 0xC4);
    // EVEX scales an 8-bit displacement by the operand size: not re-encoded here.
    if (prefixes >= 4 && src[prefixes - 4] == 0x62)
        return false;
    const unsigned char *op = src + prefixes;
    // After a VEX prefix the opcode is a single byte, as the prefix itself selects the opcode map.
    unsigned opLen = 1;
    if (!vex && op[0] == 0x0F)
        opLen = op[1] == 0x38 || op[1] == 0x3A ? 3 : 2;
    unsigned at = prefixes + opLen;
    if (at >= insn.size())
        return false;
    unsigned modrm = src[at];
    unsigned mod = modrm >> 6, rm = modrm & 7;
    if (mod == 3)
        return false;
    bool sib = rm == 4;
    unsigned base = sib ? (src[at + 1] & 7) : rm;
    unsigned oldDisp = mod == 1 ? 1 : mod == 2 ? 4 : (base == 5 ? 4 : 0);
    // With mod 00 and base 101 there is no base register (or rip): the 32-bit form stays.
    bool fixed32 = mod == 0 && base == 5;
    // This form has no displacement field to replace.
    if (mod == 0 && !fixed32)
        return false;
    unsigned rest = at + 1 + (sib ? 1 : 0) + oldDisp;
    if (rest > insn.size())
        return false;
    // With ModRM 0x45 and a new displacement of 128, one signed byte is too small: mod becomes 2,
    // ModRM 0x85, and four bytes follow.
    bool short8 = !fixed32 && newDisp >= -128 && newDisp <= 127;
    unsigned char *dst = gen.cur_ptr();
    std::memcpy(dst, src, at);
    dst += at;
    *dst++ = static_cast<unsigned char>(fixed32 ? modrm : ((short8 ? 1u : 2u) << 6) | (modrm & 0x3F));
    if (sib)
        *dst++ = src[at + 1];
    putLE(dst, static_cast<std::uint64_t>(newDisp), short8 ? 1 : 4);
    // Whatever followed the old displacement, such as an immediate, is carried over unchanged.
    std::memcpy(dst, src + rest, insn.size() - rest);
    dst += insn.size() - rest;
    gen.update(dst);
    return true;
}

// The position in each table is the register's number, so rcx and ecx both give 1 and r8 gives 8.
// Registers in neither table, such as 8-bit ones, give -1.
int convertRegID(Travex::MachRegister reg, bool &upcast) {
    using namespace Travex;
    static const MachRegister wide64[] = {x86_64::rax, x86_64::rcx, x86_64::rdx, x86_64::rbx,
                                          x86_64::rsp, x86_64::rbp, x86_64::rsi, x86_64::rdi,
                                          x86_64::r8,  x86_64::r9,  x86_64::r10, x86_64::r11,
                                          x86_64::r12, x86_64::r13, x86_64::r14, x86_64::r15};
    static const MachRegister wide32[] = {x86::eax, x86::ecx, x86::edx, x86::ebx,
                                          x86::esp, x86::ebp, x86::esi, x86::edi};
    MachRegister full = reg;
    upcast = false;
    for (int i = 0; i < 16; ++i)
        if (full == wide64[i])
            return i;
    for (int i = 0; i < 8; ++i)
        if (full == wide32[i])
            return i;
    return -1;
}

namespace Travex {
namespace Relocation {

TrackerElement::TrackerElement(Address orig, block_instance *b, func_instance *f) : orig_(orig), block_(b), func_(f) {
    assert(block_);
}

// The buffer owns the patches and trackers handed to it, so callers must not delete them or add
// one twice.
CodeBuffer::~CodeBuffer() {
    for (Piece &p : pieces) {
        delete p.patch;
        delete p.tracker;
    }
}

void CodeBuffer::addPIC(const std::vector<unsigned char> &bytes, TrackerElement *t) {
    pieces.push_back(Piece{bytes, nullptr, t});
}

void CodeBuffer::addPIC(const codeGen &gen, TrackerElement *t) { addPIC(gen.bytes(), t); }

void CodeBuffer::addPatch(Patch *p, TrackerElement *t) { pieces.push_back(Piece{{}, p, t}); }

// Pieces are written in the order they were added. A failing patch stops the layout, leaving
// earlier pieces in gen and later trackers unset.
bool CodeBuffer::layout(codeGen &gen) {
    for (Piece &p : pieces) {
        // Taken before the piece is written, since writing moves both; the tracker's size is the
        // growth of used(), which for a patch may differ from its estimate.
        Address at = gen.currAddr();
        std::size_t before = gen.used();
        if (p.patch) {
            if (!p.patch->apply(gen, this))
                return false;
        } else {
            unsigned char *d = gen.cur_ptr();
            std::memcpy(d, p.bytes.data(), p.bytes.size());
            gen.update(d + p.bytes.size());
        }
        if (p.tracker) {
            p.tracker->setReloc(at);
            p.tracker->setSize(static_cast<unsigned>(gen.used() - before));
        }
    }
    return true;
}

unsigned CodeBuffer::estimate(codeGen &templ) const {
    unsigned n = 0;
    for (const Piece &p : pieces)
        n += p.patch ? p.patch->estimate(templ) : static_cast<unsigned>(p.bytes.size());
    return n;
}

} // namespace Relocation
} // namespace Travex

