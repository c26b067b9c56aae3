// The x86 adapter over decoded instructions, on bytes in memory, and the code sources it reads.
#include "IA_BRN.h"

#include "CFGFactory.h"
#include "Parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <memory>

using namespace Travex;
using namespace Travex::Varnel;
using Travex::InsnAdapter::IA_BRN;

namespace {

// Places the given bytes in one code region at a chosen address and hands out adapters that decode
// from it. The members are initialised in the order they are declared, so source must stay first:
// region comes from it and obj takes its address.
struct Code {
    Code(Architecture arch, std::vector<unsigned char> bytes, Address at = 0x1000)
        : source(arch), region(source.addRegion(".text", at, std::move(bytes), true)), obj(&source) {}
    // The decoder gets the bytes from a up to the end of the region. The adapter is given pointers
    // into this object, so the Code must outlive it.
    std::unique_ptr<IA_BRN> adapter(Address a) {
        Brennac::InstructionDecoder d(region->instructionBytes(a), region->bytesAvailable(a), source.codeArchitecture());
        return std::unique_ptr<IA_BRN>(IA_BRN::makePlatformIA_BRN(source.codeArchitecture(), d, a, &obj, region,
                                                                  &source, nullptr));
    }
    CodeSource source;
    CodeRegion *region;
    CodeObject obj;
};

// A relative target counts from the end of the instruction: the 5-byte call at 0x1000 with offset
// 0x10 goes to 0x1000 + 5 + 0x10 = 0x1015, and the 2-byte jmp with offset -2 comes back to 0x1000.
// Jumps and calls through a register, and ret, report an unknown target with address 0.
TEST(IA_BRN, ControlTransfersAndTheirTargets) {
    struct Case {
        std::vector<unsigned char> bytes;
        bool cft, branch, call, conditional, ret, known;
        Address target;
    } cases[] = {
        {{0xe8, 0x10, 0, 0, 0}, true, false, true, false, false, true, 0x1015},   // call rel32
        {{0xeb, 0xfe}, true, true, false, false, false, true, 0x1000},            // jmp to itself
        {{0x74, 0x05}, true, true, false, true, false, true, 0x1007},             // jz
        {{0x0f, 0x85, 0, 1, 0, 0}, true, true, false, true, false, true, 0x1106}, // jnz rel32
        {{0xff, 0xe0}, true, true, false, false, false, false, 0},                // jmp *%rax
        {{0xff, 0xd0}, true, false, true, false, false, false, 0},                // call *%rax
        {{0xc3}, true, false, false, false, true, false, 0},                      // ret
        {{0x48, 0x89, 0xe5}, false, false, false, false, false, false, 0},        // mov %rsp,%rbp
    };
    for (const Case &c : cases) {
        Code code(Arch_x86_64, c.bytes);
        auto ia = code.adapter(0x1000);
        ASSERT_TRUE(ia);
        SCOPED_TRACE(ia->curInsn().format());
        EXPECT_EQ(ia->hasCFT(), c.cft);
        EXPECT_EQ(ia->isBranch(), c.branch);
        EXPECT_EQ(ia->isCall(), c.call);
        EXPECT_EQ(ia->isConditional(), c.conditional);
        EXPECT_EQ(ia->isReturn(nullptr, nullptr), c.ret);
        EXPECT_EQ(ia->getCFT(), std::make_pair(c.known, c.target));
        // A call is dynamic exactly when its target is unknown, which here singles out the call
        // through %rax.
        EXPECT_EQ(ia->isDynamicCall(), c.call && !c.known);
        EXPECT_EQ(ia->getSize(), c.bytes.size());
    }
}

// The instructions start at 0x1000, 0x1001, 0x1004, 0x1005 and 0x1006, and the expected addresses
// below follow from that.
TEST(IA_BRN, StepsThroughInstructionsAndKeepsWhatItDecoded) {
    // push %rbp; mov %rsp,%rbp; nop; leave; ret
    Code code(Arch_x86_64, {0x55, 0x48, 0x89, 0xe5, 0x90, 0xc9, 0xc3});
    auto ia = code.adapter(0x1000);
    // The preamble test looks past the current push to the move that follows, so it holds at the
    // push and no longer at the move itself.
    EXPECT_TRUE(ia->isStackFramePreamble());
    EXPECT_TRUE(ia->savesFP());
    // Before the first advance there is no previous instruction, and the answer is the all-ones
    // address.
    EXPECT_EQ(ia->getPrevAddr(), ~Address(0));
    ia->advance();
    EXPECT_EQ(ia->getAddr(), 0x1001u);
    EXPECT_EQ(ia->getPrevAddr(), 0x1000u);
    EXPECT_TRUE(ia->isFrameSetupInsn());
    EXPECT_FALSE(ia->isStackFramePreamble());
    ia->advance();
    EXPECT_TRUE(ia->isNop());
    ia->advance();
    EXPECT_TRUE(ia->isLeave());
    ia->advance();
    EXPECT_TRUE(ia->cleansStack() == false && ia->isReturn(nullptr, nullptr));
    ASSERT_EQ(ia->decodedInsns().size(), 5u);
    EXPECT_EQ(ia->decodedInsns()[1].first, 0x1001u);
    // Stepping back from the ret at 0x1006 makes the leave current again, and the previous address
    // moves back with it to the nop at 0x1004.
    EXPECT_TRUE(ia->retreat());
    EXPECT_EQ(ia->getAddr(), 0x1005u);
    EXPECT_EQ(ia->getPrevAddr(), 0x1004u);
    // Past the end the adapter holds the empty instruction and no transfer.
    ia->advance();
    // The first advance only returns to the ret; this second one reaches 0x1007, where no bytes
    // are left.
    ia->advance();
    EXPECT_FALSE(ia->curInsn().isValid());
    EXPECT_TRUE(ia->isInvalidInsn());
    EXPECT_FALSE(ia->hasCFT());

    // 32-bit frame set-up: push %ebp; mov %esp,%ebp (either encoding of the move).
    for (std::vector<unsigned char> b : {std::vector<unsigned char>{0x55, 0x89, 0xe5}, {0x55, 0x8b, 0xec}}) {
        Code c32(Arch_x86, b);
        EXPECT_TRUE(c32.adapter(0x1000)->isStackFramePreamble());
    }
    // The push is complete, but 0x48 is only the prefix of the move, so the pair cannot be
    // recognised.
    Code partial(Arch_x86_64, {0x55, 0x48});
    EXPECT_FALSE(partial.adapter(0x1000)->isStackFramePreamble()) << "reads stop at the end of the bytes";
    // An architecture the x86 adapter does not serve yields a null pointer instead of an adapter.
    const unsigned char none[1] = {0};
    EXPECT_EQ(IA_BRN::makePlatformIA_BRN(Arch_aarch64, Brennac::InstructionDecoder(none, 0, Arch_x86), 0, nullptr,
                                         nullptr, nullptr, nullptr),
              nullptr);
}

TEST(IA_BRN, PcThunksAreCallsToLoadTheReturnAddress) {
    // 1000: call 1010; 1005: call 1014; 1010: mov (%esp),%ebx; ret; 1014: mov (%esp),%ebx; nop
    std::vector<unsigned char> b(0x20, 0x90);
    // The offsets count from the end of each 5-byte call: 0x1005 + 0x0b = 0x1010 and 0x100a + 0x0a
    // = 0x1014.
    const unsigned char code[] = {0xe8, 0x0b, 0, 0, 0, 0xe8, 0x0a, 0, 0, 0};
    std::copy(code, code + sizeof code, b.begin());
    // Both targets start with the same load of the return address; only the first goes on with a
    // ret, which is what makes it a thunk.
    const unsigned char thunk[] = {0x8b, 0x1c, 0x24, 0xc3, 0x8b, 0x1c, 0x24, 0x90};
    std::copy(thunk, thunk + sizeof thunk, b.begin() + 0x10);
    Code c32(Arch_x86, b);
    auto ia = c32.adapter(0x1000);
    EXPECT_TRUE(ia->isThunk());
    EXPECT_FALSE(ia->isRealCall());
    // Advancing goes to the instruction after the call, at 0x1005, and does not follow the call.
    ia->advance();
    EXPECT_FALSE(ia->isThunk()) << "no ret after the load";
    EXPECT_TRUE(ia->isRealCall());
    // A call to the next instruction only pushes its address.
    Code fake(Arch_x86_64, {0xe8, 0, 0, 0, 0, 0xc3});
    EXPECT_TRUE(fake.adapter(0x1000)->isFakeCall());
}

TEST(IA_BRN, TailCallsAreJumpsToOtherFunctionsAndAreCached) {
    // 1000: jmp 1010; ... 1010: ret
    std::vector<unsigned char> b(0x11, 0x90);
    b[0] = 0xeb;
    // The jump is 2 bytes long, so offset 0x0e leads to 0x1002 + 0x0e = 0x1010.
    b[1] = 0x0e;
    b[0x10] = 0xc3;
    Code code(Arch_x86_64, b);
    Parser p(code.obj);
    // The callee must be parsed first, so that a function is known at the jump's target when the
    // tail call is judged.
    p.parse_at(code.region, 0x1010, true, HINT);
    Function *callee = p.findFuncByEntry(code.region, 0x1010);
    Function *self = code.obj.fact()->_mkfunc(0x1000, HINT, "self", &code.obj, code.region, &code.source);
    auto ia = code.adapter(0x1000);
    // This answer and the next are both worked out, since their edge types differ: two counted
    // queries, one of them failed.
    EXPECT_TRUE(ia->isTailCall(self, DIRECT, 0, {}));
    EXPECT_FALSE(ia->isTailCall(callee, COND_TAKEN, 0, {})) << "a jump to its own entry is none";
    EXPECT_EQ(code.source.getCounter(PARSE_TAILCALL_COUNT), 2);
    EXPECT_EQ(code.source.getCounter(PARSE_TAILCALL_FAIL), 1);
    // The cache ignores the function: callee was refused under COND_TAKEN, yet gets the answer
    // stored for self under DIRECT, and the counter stays at 2. Use a new adapter to ask about
    // another function with the same edge type.
    EXPECT_TRUE(ia->isTailCall(callee, DIRECT, 0, {})) << "the answer for the edge type is cached";
    EXPECT_EQ(code.source.getCounter(PARSE_TAILCALL_COUNT), 2);
    EXPECT_FALSE(ia->isTailCall(self, CALL, 0, {}));
}

// The last argument of addRegion separates code from data. A region ends before its start plus its
// size, so the three bytes at 0x1000 cover 0x1000 to 0x1002 and 0x1003 is already outside.
TEST(CodeSource, RegionsReadOnlyTheirBytes) {
    CodeSource s(Arch_x86);
    CodeRegion *text = s.addRegion(".text", 0x1000, {1, 2, 3}, true);
    s.addRegion(".rodata", 0x2000, {4, 5}, false);
    EXPECT_EQ(s.addressBytes(), 4u);
    EXPECT_FALSE(s.isBigEndian());
    EXPECT_TRUE(s.isCodeAddress(0x1002));
    EXPECT_FALSE(s.isCodeAddress(0x1003));
    EXPECT_TRUE(s.isDataAddress(0x2001));
    EXPECT_FALSE(s.isDataAddress(0x1000));
    EXPECT_TRUE(s.holdsAddress(0x2000));
    EXPECT_FALSE(s.holdsAddress(0x2002));
    // Counts from the address to the end of its region: 3 bytes less the 1 skipped.
    EXPECT_EQ(s.bytesAvailable(0x1001), 2u);
    EXPECT_EQ(s.bytesAvailable(0x0fff), 0u);
    ASSERT_NE(s.instructionBytes(0x2001), nullptr);
    EXPECT_EQ(*s.instructionBytes(0x2001), 5);
    EXPECT_EQ(s.instructionBytes(0x1003), nullptr);
    EXPECT_EQ(text->instructionBytes(0x2000), nullptr) << "a region reads only its own bytes";
    EXPECT_EQ(text->codeOffset() + text->codeLength(), 0x1003u);
    s.addHint(0x1001, "f");
    // A hint outside code is dropped silently, so one hint remains.
    s.addHint(0x2000, "data is no function");
    ASSERT_EQ(s.hints().size(), 1u);
    EXPECT_EQ(s.hints()[0].region, text);
}

TEST(CodeSource, FilesThatAreNoX86ElfAreRefused) {
    std::string error;
    EXPECT_EQ(CodeSource::fromElf("/nonexistent/file", error), nullptr);
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    // mkstemp writes the final name over the X's, so this has to be a writable array.
    char name[] = "/tmp/varnel-not-elf-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // The literal is split because E is a hex digit and would otherwise join the \x7f escape. The
    // 19 bytes begin with the ELF magic, so the file has to be refused for what follows it.
    ASSERT_EQ(write(fd, "\x7f" "ELF but not really", 19), 19);
    close(fd);
    // Cleared so that the message of the first failure cannot satisfy the check below.
    error.clear();
    EXPECT_EQ(CodeSource::fromElf(name, error), nullptr);
    EXPECT_FALSE(error.empty());
    std::remove(name);
}

} // namespace
