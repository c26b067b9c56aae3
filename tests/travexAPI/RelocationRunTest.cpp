// Relocated code run. The program-counter code: x86-64 natively in pages mapped below 4 GiB,
// above it, and just below the boundary with the original address above it; x86 under unicorn,
// placed so that the call pushes 0x200 for an instruction at 0x100, and elsewhere. Each run
// leaves the original instruction's end address where the code puts it. gcc's leaf functions
// copied through the stack-displacement widget give the results of their original code.
#include "BinaryFunction.h"
#include "Dereference.h"
#include "FrameFixtures.h"
#include "Immediate.h"
#include "InstructionDecoder.h"
#include "Operand.h"
#include "PCWidget.h"
#include "RelocationWidgets.h"
#include "Register.h"
#include "WidgetLayout.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace Travex;
using namespace Travex::Relocation;
using Travex::Varnel::Block;
using Travex::Varnel::Function;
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
// value it produces (on the stack, or in register r) comes back in rax; a register other than rax
// is saved around the run. mapped is false when the page at that address cannot be had.
std::uint64_t runNative(Address at, const Bytes &code, int r, bool &mapped) {
    Bytes before, after;
    if (r > 0) {
        if (r >= 8)
            before.push_back(0x41);
        before.push_back(static_cast<unsigned char>(0x50 + (r & 7))); // push %r
        // mov %r, %rax
        after = {static_cast<unsigned char>(r >= 8 ? 0x4c : 0x48), 0x89, static_cast<unsigned char>(0xc0 | ((r & 7) << 3))};
        if (r >= 8)
            after.push_back(0x41);
        after.push_back(static_cast<unsigned char>(0x58 + (r & 7))); // pop %r
    } else if (r < 0) {
        after.push_back(0x58); // pop %rax
    }
    after.push_back(0xc3);
    Address page = (at - before.size()) & ~Address(0xfff);
    std::size_t len = 0x2000;
    void *p = mmap(reinterpret_cast<void *>(page), len, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    mapped = p == reinterpret_cast<void *>(page);
    if (!mapped) {
        if (p != MAP_FAILED)
            munmap(p, len);
        return 0;
    }
    Bytes framed = before;
    framed.insert(framed.end(), code.begin(), code.end());
    framed.insert(framed.end(), after.begin(), after.end());
    unsigned char *start = reinterpret_cast<unsigned char *>(at) - before.size();
    std::memcpy(start, framed.data(), framed.size());
    __builtin___clear_cache(reinterpret_cast<char *>(start), reinterpret_cast<char *>(start + framed.size()));
    std::uint64_t v = reinterpret_cast<std::uint64_t (*)()>(start)();
    munmap(p, len);
    return v;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's shadow memory keeps the range around 4 GiB for itself.
const bool boundaryReachable = false;
#else
const bool boundaryReachable = true;
#endif

} // namespace

// Every form (the return address on the stack, and the value in each register but the stack
// pointer; a live process's constant and a rewritten file's computed value) at every placement.
TEST(PCWidgetRun, X86_64CodeLeavesTheOriginalEndAddress) {
    struct Place {
        const char *name;
        Address code, orig;
        bool nearBoundary;
    } places[] = {
        {"below 4 GiB", 0x20000100, 0x20401000, false},
        {"above 4 GiB", 0x7e0000000100, 0x7e0000401000, false},
        // The call pushes an address just below 4 GiB; the original lies just above it.
        {"across 4 GiB", 0xffffffc0, 0x100000010, true},
        // The original lies just below the 4-GiB block of the code.
        {"original in the block below", 0x7e0100000100, 0x7e00ffff0000, false},
    };
    const MachRegister regs[] = {x86_64::rax, x86_64::rcx, x86_64::rdx, x86_64::rbx, x86_64::rsp, x86_64::rbp,
                                 x86_64::rsi, x86_64::rdi, x86_64::r8,  x86_64::r9,  x86_64::r10, x86_64::r11,
                                 x86_64::r12, x86_64::r13, x86_64::r14, x86_64::r15};
    int ran = 0, expected = 0;
    for (const Place &pl : places)
        for (bool live : {false, true})
            for (int reg = -1; reg < 16; ++reg) {
                if (reg == 4)
                    continue; // the stack pointer holds the frame the code runs in
                SCOPED_TRACE(std::string(pl.name) + (live ? " live" : " rewritten") + " reg " + std::to_string(reg));
                // The framing's save of the register comes first; the code starts at pl.code.
                Address at = pl.code;
                Bytes code = emitted(Arch_x86_64, live, pl.orig, reg < 0 ? Absloc() : Absloc(regs[reg]), at);
                ASSERT_FALSE(code.empty());
                bool mapped = false;
                std::uint64_t v = runNative(at, code, reg, mapped);
                if (boundaryReachable || !pl.nearBoundary) {
                    ++expected;
                    EXPECT_TRUE(mapped) << "the page at the chosen address could not be mapped";
                }
                if (!mapped)
                    continue;
                ++ran;
                EXPECT_EQ(v, pl.orig + callBytes.size());
            }
    EXPECT_GE(ran, expected);
}

namespace {

// Runs x86 code placed at at under unicorn; answers the word on top of the stack and the eight
// general-purpose registers.
struct Run32 {
    std::uint32_t top = 0, regs[8] = {};
    bool ok = false;
};

Run32 run32(Address at, const Bytes &code) {
    static const int ucRegs[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                  UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
    Run32 r;
    uc_engine *uc = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK)
        return r;
    const std::uint32_t stackPage = 0x7000;
    Address codePage = at & ~Address(0xfff);
    uc_mem_map(uc, stackPage, 0x1000, UC_PROT_ALL);
    if (codePage != stackPage)
        uc_mem_map(uc, codePage, at + code.size() - codePage > 0x1000 ? 0x2000 : 0x1000, UC_PROT_ALL);
    uc_mem_write(uc, at, code.data(), code.size());
    std::uint32_t esp = stackPage + 0x800, zero = 0;
    for (int i = 0; i < 8; ++i)
        uc_reg_write(uc, ucRegs[i], i == 4 ? &esp : &zero);
    r.ok = uc_emu_start(uc, at, at + code.size(), 0, 0) == UC_ERR_OK;
    for (int i = 0; i < 8; ++i)
        uc_reg_read(uc, ucRegs[i], &r.regs[i]);
    uc_mem_read(uc, r.regs[4], &r.top, 4);
    uc_close(uc);
    return r;
}

} // namespace

// Every x86 form at every placement: the classic one (the instruction at 0x100 of length 5, the call
// pushing 0x200), code far above the original, and code below an original near the top of the
// address space, where the 32-bit difference wraps.
TEST(PCWidgetRun, X86CodeUnderUnicorn) {
    struct Place {
        const char *name;
        Address code, orig;
    } places[] = {
        {"the call pushes 0x200", 0x1fb, 0x100},
        {"code above", 0x3000, 0x100},
        {"code near the top", 0xfffff800, 0x100},
        {"original near the top", 0x3000, 0xfffffff0},
    };
    const MachRegister regs[] = {x86::eax, x86::ecx, x86::edx, x86::ebx, x86::esp, x86::ebp, x86::esi, x86::edi};
    for (const Place &pl : places)
        for (bool live : {false, true})
            for (int reg = -1; reg < 8; ++reg) {
                if (reg == 4)
                    continue;
                SCOPED_TRACE(std::string(pl.name) + (live ? " live" : " rewritten") + " reg " + std::to_string(reg));
                Run32 r = run32(pl.code, emitted(Arch_x86, live, pl.orig, reg < 0 ? Absloc() : Absloc(regs[reg]), pl.code));
                ASSERT_TRUE(r.ok);
                const std::uint32_t want = static_cast<std::uint32_t>(pl.orig + callBytes.size());
                EXPECT_EQ(reg < 0 ? r.top : r.regs[reg], want);
                // The return-address form leaves one word on the stack; the register form none.
                EXPECT_EQ(r.regs[4], 0x7800u - (reg < 0 ? 4u : 0u));
            }
}

namespace {

// The frame-pointer displacement of an instruction's memory operand disp(%rbp), if it has one.
bool rbpDisplacement(const Brennac::Instruction &insn, long &disp) {
    std::vector<Brennac::Operand> ops;
    insn.getOperands(ops);
    for (const Brennac::Operand &op : ops) {
        auto d = boost::dynamic_pointer_cast<Brennac::Dereference>(op.getValue());
        if (!d)
            continue;
        auto b = boost::dynamic_pointer_cast<Brennac::BinaryFunction>(d->address());
        if (!b || !b->isAdd())
            continue;
        std::vector<Brennac::Expression::Ptr> kids;
        b->getChildren(kids);
        auto r = kids.size() == 2 ? boost::dynamic_pointer_cast<Brennac::RegisterAST>(kids[0]) : nullptr;
        auto i = kids.size() == 2 ? boost::dynamic_pointer_cast<Brennac::Immediate>(kids[1]) : nullptr;
        if (r && i && r->getID() == x86_64::rbp) {
            disp = static_cast<long>(i->eval().convert());
            return true;
        }
    }
    return false;
}

// An executable page of its own, anywhere.
struct CodePage {
    explicit CodePage(const Bytes &code) {
        p = mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED || code.size() > 0x1000) {
            p = nullptr;
            return;
        }
        std::memcpy(p, code.data(), code.size());
        __builtin___clear_cache(static_cast<char *>(p), static_cast<char *>(p) + code.size());
    }
    ~CodePage() {
        if (p)
            munmap(p, 0x1000);
    }
    Address at() const { return reinterpret_cast<Address>(p); }
    template <typename F> F as() const { return reinterpret_cast<F>(p); }
    void *p;
};

// A function's code copied instruction by instruction: each access through the frame pointer as a
// stack-displacement widget with its displacement moved by shift (the frame's own slots, below
// the saved frame pointer; the caller's arguments above it stay where they are), the rest as
// position-independent bytes. Laid out at base with stack modifications on or off.
Bytes relocated(Function *f, long shift, bool stackMods, Address base, int &widgets) {
    std::map<Address, Brennac::Instruction> insns;
    for (Block *b : f->blocks())
        b->getInsns(insns);
    WidgetLayout::Block rb;
    codeGen templ(16, Arch_x86_64);
    CodeBuffer buffer;
    Address next = f->addr();
    widgets = 0;
    for (const auto &e : insns) {
        EXPECT_EQ(e.first, next) << "the function's code has a gap";
        next = e.first + e.second.size();
        long disp;
        if (rbpDisplacement(e.second, disp)) {
            StackModWidget::Ptr w = StackModWidget::create(e.second, e.first, disp < 0 ? disp + shift : disp, Arch_x86_64);
            EXPECT_TRUE(w->generate(templ, &rb.rb, buffer));
            ++widgets;
        } else {
            buffer.addPIC(Bytes(e.second.ptr(), e.second.ptr() + e.second.size()), nullptr);
        }
    }
    codeGen out(0x1000, Arch_x86_64, base);
    out.setModifiedStackFrame(stackMods);
    EXPECT_TRUE(buffer.layout(out));
    return out.bytes();
}

// The original bytes of a function.
Bytes original(Function *f) {
    std::map<Address, Brennac::Instruction> insns;
    for (Block *b : f->blocks())
        b->getInsns(insns);
    Bytes out;
    for (const auto &e : insns)
        out.insert(out.end(), e.second.ptr(), e.second.ptr() + e.second.size());
    return out;
}

} // namespace

// gcc's -O0 leaf functions without calls or data of their own (many, square, sum) keep their
// locals below the stack pointer, in the red zone. Relocated through the stack-displacement
// widget they give the results of the original code: copied unchanged with stack modifications
// off, and with every local 32 bytes lower (still an 8-bit displacement, so no length and no
// branch offset changes) with them on.
TEST(StackModWidgetRun, RelocatedLeafFunctionsGiveTheOriginalResults) {
    FrameFixtures::ParsedFrames fx("O0");
    ASSERT_TRUE(fx.source);
    typedef int (*Many)(int, int, int, int, int, int, int, int);
    typedef int (*Square)(int);
    typedef long (*Sum)(const long *, int);
    const long values[] = {5, -9, 1L << 40, 7, -1, 0, 123456789, -(1L << 33)};
    for (long shift : {0L, -32L}) {
        for (bool stackMods : {false, true}) {
            SCOPED_TRACE("shift " + std::to_string(shift) + (stackMods ? ", stack modifications on" : ", off"));
            for (const char *name : {"many", "square", "sum"}) {
                SCOPED_TRACE(name);
                Function *f = fx.function(name);
                ASSERT_NE(f, nullptr);
                Bytes orig = original(f);
                CodePage origPage(orig);
                // The relocated copy is laid out at the address it runs at.
                CodePage page(Bytes(orig.size(), 0xcc));
                ASSERT_TRUE(origPage.p && page.p);
                int widgets = 0;
                Bytes code = relocated(f, shift, stackMods, page.at(), widgets);
                EXPECT_GE(widgets, 2);
                ASSERT_EQ(code.size(), orig.size());
                // Off, the widget copies whatever displacement it was given; on, it rewrites it.
                EXPECT_EQ(code == orig, !stackMods || shift == 0);
                std::memcpy(page.p, code.data(), code.size());
                __builtin___clear_cache(static_cast<char *>(page.p), static_cast<char *>(page.p) + code.size());
                if (std::string(name) == "many") {
                    for (int k = 0; k < 4; ++k) {
                        int a[8];
                        // The last row's sum wraps in the machine's 32-bit arithmetic.
                        for (int j = 0; j < 8; ++j)
                            a[j] = k == 3 ? 0x7ffffff0 - j : (k * 37 + j * 11) * (j % 2 ? -1 : 1);
                        int want = origPage.as<Many>()(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
                        if (k < 3) {
                            EXPECT_EQ(want, a[0] + a[1] + a[2] + a[3] + a[4] + a[5] + a[6] + a[7]);
                        }
                        EXPECT_EQ(page.as<Many>()(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]), want) << k;
                    }
                } else if (std::string(name) == "square") {
                    for (int x : {0, 1, -7, 46340, 65536, -123457}) {
                        int want = origPage.as<Square>()(x);
                        if (x > -46341 && x < 46341) {
                            EXPECT_EQ(want, x * x);
                        }
                        EXPECT_EQ(page.as<Square>()(x), want) << x;
                    }
                } else {
                    for (int n : {0, 1, 3, 8}) {
                        long want = origPage.as<Sum>()(values, n);
                        long c = 0;
                        for (int j = 0; j < n; ++j)
                            c += values[j];
                        EXPECT_EQ(want, c);
                        EXPECT_EQ(page.as<Sum>()(values, n), want) << n;
                    }
                }
            }
        }
    }
}
