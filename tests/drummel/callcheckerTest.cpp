/*
 * Checks how the bytes just below an address are judged to be a call or not, and which target is
 * reported. Hand-written byte sequences are served from an in-memory process state, and then the
 * calls that objdump lists in two system files are looked up in images of those files. The address
 * passed in is the one after the instruction, as a return address would be. The target variable
 * starts with a nonzero marker, so a stored 0 can be told from a variable left alone.
 */
#include "callchecker.h"

#include "DrmProcessState.h"

#include "../support/ElfFixtures.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>

using Travex::Address;
using Travex::Drummel::CallChecker;
using Travex::Drummel::ProcessState;

namespace {

// Memory of known regions; a read that leaves every region fails, as on an unmapped page.
class MemoryState : public ProcessState {
public:
    MemoryState() : ProcessState(0) {}
    void map(Address at, std::vector<unsigned char> bytes) { regions_[at] = std::move(bytes); }
    bool readMem(void *dest, Address source, std::size_t size) override {
        // The bounds are compared as differences, so a large address or size cannot wrap. For five
        // bytes at 0x100, a read of 4 at 0x101 fits (4 <= 5 - 1) and a read of 5 does not. A read
        // must lie within one region, even if another region follows directly.
        for (const auto &r : regions_)
            if (source >= r.first && source - r.first <= r.second.size() &&
                size <= r.second.size() - (source - r.first)) {
                std::memcpy(dest, r.second.data() + (source - r.first), size);
                return true;
            }
        return false;
    }
    bool getRegValue(Travex::MachRegister, Travex::Drummel::THR_ID,
                     Travex::MachRegisterVal &) override {
        return false;
    }

private:
    std::map<Address, std::vector<unsigned char>> regions_;
};

TEST(CallChecker, Cases) {
    struct Case {
        const char *what;
        Address at; // where the bytes start
        std::vector<unsigned char> bytes;
        bool isCall;
        // For a direct call this is the address after the instruction plus the signed
        // little-endian displacement: 0x100 + 5 + 0x100 = 0x205, and 0x1006 - 0x10 for the bytes
        // f0 ff ff ff. Calls through a register or memory, and bytes that are no call, expect 0.
        Address target;
    } cases[] = {
        {"direct call", 0x100, {0xe8, 0x00, 0x01, 0x00, 0x00}, true, 0x205},
        {"direct call backwards", 0x1000, {0x90, 0xe8, 0xf0, 0xff, 0xff, 0xff}, true, 0x1006 - 0x10},
        {"call through a register", 0x2000, {0x90, 0x90, 0x90, 0x90, 0xff, 0xd0}, true, 0},
        {"call through memory", 0x3000, {0xff, 0x15, 0x10, 0x00, 0x00, 0x00}, true, 0},
        {"ends in a two-byte non-call", 0x4000, {0x90, 0x90, 0x90, 0x90, 0x31, 0xc0}, false, 0},
        {"prefixed direct call", 0x5000, {0x48, 0xe8, 0x10, 0x00, 0x00, 0x00}, true, 0x5016},
        {"call not at the end", 0x6000, {0xff, 0xd0, 0x90, 0x90, 0x90, 0x90}, false, 0},
    };
    for (const Case &c : cases) {
        MemoryState mem;
        mem.map(c.at, c.bytes);
        CallChecker checker(&mem);
        // Each case expects this marker to be replaced, since even a non-call stores 0.
        Address target = 12345;
        EXPECT_EQ(checker.isPrevInstrACall(c.at + c.bytes.size(), target), c.isCall) << c.what;
        EXPECT_EQ(target, c.target) << c.what;
    }
}

TEST(CallChecker, NothingReadableOrAddressZero) {
    MemoryState mem;
    CallChecker checker(&mem);
    Address target = 12345;
    EXPECT_FALSE(checker.isPrevInstrACall(0, target));
    EXPECT_EQ(target, 12345u); // not written for address 0
    // No region is mapped, so the read fails. Unlike address 0, this clears the target.
    EXPECT_FALSE(checker.isPrevInstrACall(0x7000, target));
    EXPECT_EQ(target, 0u);
    EXPECT_FALSE(checker.isPrevInstrACall(3, target)); // fewer bytes below than the window
}

// A call at the start of a page whose previous page is not mapped is still found.
TEST(CallChecker, CallAtTheStartOfAPageAfterAnUnmappedOne) {
    for (std::vector<unsigned char> call : {std::vector<unsigned char>{0xff, 0xd0},
                                            std::vector<unsigned char>{0xe8, 0x00, 0x01, 0x00, 0x00}}) {
        MemoryState mem;
        // The nop stands for the instruction that the call returns to, so ra itself lies in mapped
        // memory: 0x10002 after the two-byte call and 0x10005 after the five-byte one. Six bytes
        // ending at ra would begin below 0x10000, where the read fails, so the call must be found
        // with a shorter read.
        call.push_back(0x90);
        mem.map(0x10000, call);
        CallChecker checker(&mem);
        Address target = 1;
        Address ra = 0x10000 + call.size() - 1;
        EXPECT_TRUE(checker.isPrevInstrACall(ra, target)) << call.size();
        EXPECT_EQ(target, call[0] == 0xe8 ? ra + 0x100 : 0);
    }
}

struct ObjdumpCall {
    Address at;
    // Wider than a byte because stream extraction into an unsigned char would take one character
    // instead of a hex number.
    std::vector<unsigned> bytes;
    bool direct;
    Address target;
    std::string text;
};

// Every call instruction that objdump finds in the code of @p file. Its lines are
// "address:<tab>bytes<tab>text".
std::vector<ObjdumpCall> objdumpCalls(const std::string &file) {
    std::vector<ObjdumpCall> calls;
    // A width of 16 keeps an instruction's bytes on one line. By default objdump continues long
    // ones on a second line, and the length taken from the bytes would be too short.
    std::istringstream in(TestSupport::runTool({"objdump", "-d", "--insn-width=16", file}));
    std::string line;
    while (std::getline(in, line)) {
        std::size_t tab1 = line.find('\t');
        std::size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        // Headings and blank lines lack the two tabs or the colon before the first one.
        if (tab2 == std::string::npos || tab1 == 0 || line[tab1 - 1] != ':')
            continue;
        std::string text = line.substr(tab2 + 1);
        std::istringstream words(text);
        std::string word, mnemonic;
        // Prefixes that objdump prints as words of their own come before the mnemonic, so words
        // are skipped until "call" or the end of the text.
        while (words >> word && word != "call")
            ;
        if (word != "call")
            continue;
        ObjdumpCall c;
        c.at = std::stoull(line.substr(0, tab1 - 1), nullptr, 16);
        std::istringstream hex(line.substr(tab1 + 1, tab2 - tab1 - 1));
        unsigned b;
        while (hex >> std::hex >> b)
            c.bytes.push_back(b);
        c.text = text;
        std::string operand;
        words >> operand;
        // An e8 byte alone is not enough, as it may be part of an indirect call's displacement.
        // The '*' in front of the operand rules those out.
        c.direct = std::find(c.bytes.begin(), c.bytes.end(), 0xe8u) != c.bytes.end() &&
                   !operand.empty() && operand[0] != '*';
        c.target = c.direct ? std::stoull(operand, nullptr, 16) : 0;
        calls.push_back(c);
    }
    return calls;
}

// Legacy and REX prefixes in front of an instruction.
std::size_t leadingPrefixes(const std::vector<unsigned> &bytes) {
    std::size_t n = 0;
    for (unsigned b : bytes) {
        bool prefix = (b >= 0x40 && b <= 0x4f) || b == 0x66 || b == 0x67 || b == 0xf2 ||
                      b == 0xf3 || b == 0xf0 || b == 0x2e || b == 0x36 || b == 0x3e ||
                      b == 0x26 || b == 0x64 || b == 0x65;
        // Counting ends at the first other byte, because later bytes with the same values belong
        // to the opcode or its operands. For 41 ff 96 and a displacement the result is 1.
        if (!prefix)
            break;
        ++n;
    }
    return n;
}

// Over the file's own image: the address after each call that objdump lists.
TEST(CallChecker, AgreesWithObjdumpOnSystemPrograms) {
    std::size_t longCalls = 0;
    for (const char *file : {"/usr/bin/ls", "/lib/x86_64-linux-gnu/libc.so.6"}) {
        std::unique_ptr<ProcessState> image(ProcessState::createFileImage(file));
        ASSERT_TRUE(image) << file;
        CallChecker checker(image.get());
        std::vector<ObjdumpCall> calls = objdumpCalls(file);
        // Keeps the test from passing on an empty or misread listing.
        ASSERT_GT(calls.size(), 100u) << file;
        std::size_t checked = 0;
        for (const ObjdumpCall &c : calls) {
            Address target = 1;
            std::size_t length = c.bytes.size();
            bool found = checker.isPrevInstrACall(c.at + length, target);
            // A seven-byte call with one prefix leaves 7 - 1 = 6 bytes and is expected to be
            // found. A seven-byte call without a prefix, such as ff 94 24 <disp32>, is expected to
            // be missed.
            if (length > 6) {
                // Longer than the six bytes the checker looks at: not seen as a call, unless
                // the call without its prefixes fits (41 ff 96 <disp32>, call *0x80(%r14), ends
                // in ff 96 <disp32>, call *0x80(%rsi)).
                EXPECT_EQ(found, length - leadingPrefixes(c.bytes) <= 6)
                    << std::hex << c.at << " " << c.text;
                ++longCalls;
                continue;
            }
            ASSERT_TRUE(found) << file << " " << std::hex << c.at << " " << c.text;
            ++checked;
            if (c.direct)
                EXPECT_EQ(target, c.target) << file << " " << std::hex << c.at << " " << c.text;
            else
                EXPECT_EQ(target, 0u) << file << " " << std::hex << c.at << " " << c.text;
        }
        EXPECT_GT(checked, 100u) << file;
    }
    // At least one long call must turn up in the two files together, or the branch for them was
    // not tested.
    EXPECT_GT(longCalls, 0u);
}

} // namespace
