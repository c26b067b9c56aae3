// The program-counter code run: x86-64 natively in pages mapped below 4 GiB, above it, and just
// below the boundary with the original address above it; x86 under unicorn, placed so that the
// call pushes 0x200 for an instruction at 0x100. Each run leaves the original instruction's end address where the code
// puts it.
#include "InstructionDecoder.h"
#include "PCWidget.h"
#include "Register.h"
#include "WidgetLayout.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace Travex;
using namespace Travex::Relocation;
typedef std::vector<unsigned char> Bytes;

namespace {

const Bytes callBytes = {0xe8, 0x10, 0x00, 0x00, 0x00};

// The widget's code for an instruction at orig, laid out at base.
Bytes emitted(Architecture arch, bool live, Address orig, Absloc to, Address base) {
    PCWidget::Ptr w = PCWidget::create(Brennac::InstructionDecoder(callBytes.data(), callBytes.size(), arch).decode(), orig, to);
    bool laid = false;
    Bytes out = WidgetLayout::laidOut(*w, arch, live, base, &laid);
    EXPECT_TRUE(laid);
    return out;
}

// Runs code at address at as a function answering a 64-bit value: the code is framed so that the
// value it produces (on the stack, or in register r) comes back in rax.
std::uint64_t runNative(Address at, const Bytes &code, int r, bool &mapped) {
    Address page = at & ~Address(0xfff);
    std::size_t len = 0x2000;
    void *p = mmap(reinterpret_cast<void *>(page), len, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    mapped = p == reinterpret_cast<void *>(page);
    if (!mapped) {
        if (p != MAP_FAILED)
            munmap(p, len);
        return 0;
    }
    // rbx is the caller's: saved around a run that writes it.
    Bytes framed;
    if (r == 3)
        framed.push_back(0x53);
    unsigned char *start = reinterpret_cast<unsigned char *>(at) - framed.size();
    framed.insert(framed.end(), code.begin(), code.end());
    if (r < 0) {
        framed.push_back(0x58); // pop %rax
    } else if (r != 0) {
        // mov %r, %rax
        framed.push_back(r >= 8 ? 0x4c : 0x48);
        framed.push_back(0x89);
        framed.push_back(static_cast<unsigned char>(0xc0 | ((r & 7) << 3)));
    }
    if (r == 3)
        framed.push_back(0x5b);
    framed.push_back(0xc3);
    std::memcpy(start, framed.data(), framed.size());
    __builtin___clear_cache(reinterpret_cast<char *>(start), reinterpret_cast<char *>(start + framed.size()));
    std::uint64_t v = reinterpret_cast<std::uint64_t (*)()>(start)();
    munmap(p, len);
    return v;
}

} // namespace

TEST(PCWidgetRun, X86_64CodeLeavesTheOriginalEndAddress) {
    struct Place {
        const char *name;
        Address code, orig;
    } places[] = {
        {"below 4 GiB", 0x20000100, 0x20401000},
        {"above 4 GiB", 0x7e0000000100, 0x7e0000401000},
        // The call pushes an address just below 4 GiB; the original lies just above it.
        {"across 4 GiB", 0xffffffc0, 0x100000010},
    };
    struct Form {
        bool live;
        int reg; // -1: the value stays on the stack
    } forms[] = {{false, -1}, {false, 0}, {false, 3}, {false, 9}, {true, -1}, {true, 0}, {true, 3}, {true, 9}};
    const MachRegister regs[] = {x86_64::rax, x86_64::rcx, x86_64::rdx, x86_64::rbx, x86_64::rsp,
                                 x86_64::rbp, x86_64::rsi, x86_64::rdi, x86_64::r8,  x86_64::r9};
    int ran = 0;
    for (const Place &pl : places)
        for (const Form &f : forms) {
            SCOPED_TRACE(std::string(pl.name) + (f.live ? " live" : " rewritten") + " reg " + std::to_string(f.reg));
            Address at = pl.code + (f.reg == 3 ? 1 : 0);
            Bytes code = emitted(Arch_x86_64, f.live, pl.orig, f.reg < 0 ? Absloc() : Absloc(regs[f.reg]), at);
            bool mapped = false;
            std::uint64_t v = runNative(at, code, f.reg, mapped);
            if (!mapped)
                continue;
            ++ran;
            EXPECT_EQ(v, pl.orig + callBytes.size());
        }
    EXPECT_GE(ran, 16) << "too few pages could be mapped at the chosen addresses";
}

namespace {

// Runs x86 code placed at at under unicorn; answers the word on top of the stack and eax, ebx.
struct Run32 {
    std::uint32_t top = 0, eax = 0, ebx = 0;
    bool ok = false;
};

Run32 run32(Address at, const Bytes &code) {
    Run32 r;
    uc_engine *uc = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK)
        return r;
    uc_mem_map(uc, 0, 0x10000, UC_PROT_ALL);
    uc_mem_write(uc, at, code.data(), code.size());
    std::uint32_t esp = 0x8000, zero = 0;
    uc_reg_write(uc, UC_X86_REG_ESP, &esp);
    uc_reg_write(uc, UC_X86_REG_EAX, &zero);
    uc_reg_write(uc, UC_X86_REG_EBX, &zero);
    r.ok = uc_emu_start(uc, at, at + code.size(), 0, 0) == UC_ERR_OK;
    uc_reg_read(uc, UC_X86_REG_ESP, &esp);
    uc_mem_read(uc, esp, &r.top, 4);
    uc_reg_read(uc, UC_X86_REG_EAX, &r.eax);
    uc_reg_read(uc, UC_X86_REG_EBX, &r.ebx);
    uc_close(uc);
    return r;
}

} // namespace

TEST(PCWidgetRun, X86CodeUnderUnicorn) {
    // The instruction at 0x100 of length 5; the rewritten code placed so that its call pushes
    // 0x200.
    Run32 push = run32(0x1fb, emitted(Arch_x86, false, 0x100, Absloc(), 0x1fb));
    ASSERT_TRUE(push.ok);
    EXPECT_EQ(push.top, 0x105u);
    Run32 reg = run32(0x1fb, emitted(Arch_x86, false, 0x100, Absloc(x86::eax), 0x1fb));
    ASSERT_TRUE(reg.ok);
    EXPECT_EQ(reg.eax, 0x105u);
    Run32 livePush = run32(0x1000, emitted(Arch_x86, true, 0x100, Absloc(), 0x1000));
    ASSERT_TRUE(livePush.ok);
    EXPECT_EQ(livePush.top, 0x105u);
    Run32 liveReg = run32(0x1000, emitted(Arch_x86, true, 0x100, Absloc(x86::ebx), 0x1000));
    ASSERT_TRUE(liveReg.ok);
    EXPECT_EQ(liveReg.ebx, 0x105u);
    // Placed elsewhere, the rewritten code computes the same address.
    Run32 moved = run32(0x3000, emitted(Arch_x86, false, 0x100, Absloc(), 0x3000));
    ASSERT_TRUE(moved.ok);
    EXPECT_EQ(moved.top, 0x105u);
}
