// Outside bytes never stop the decoder: random byte strings and the generated corpus decode
// without an assertion, within 15 bytes, and without reading past the 15 bytes they are
// given (the bytes end where an inaccessible page begins).

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "X86Corpus.h"
#include "X86TestSupport.h"

using namespace NS_x86;

namespace {

// Fifteen bytes placed right before a page that cannot be read.
class GuardedWindow {
public:
    GuardedWindow() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED)
            return;
        base_ = static_cast<unsigned char*>(p);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~GuardedWindow() {
        if (base_)
            munmap(base_, 2 * page_);
    }
    bool ready() const { return base_ != nullptr; }
    // Copies up to 15 bytes to the end of the readable page (the rest of the window is 0).
    const unsigned char* place(const uint8_t* bytes, size_t n) {
        unsigned char* at = base_ + page_ - maxInstructionLength;
        std::memset(at, 0, maxInstructionLength);
        std::memcpy(at, bytes, n < maxInstructionLength ? n : maxInstructionLength);
        return at;
    }

private:
    unsigned char* base_ = nullptr;
    size_t page_ = 0;
};

void decodeEveryWay(const unsigned char* at, const char* what) {
    for (bool mode64 : {false, true}) {
        for (unsigned caps : {0u, unsigned(CAP_MEMACCESS | CAP_CONDITION)}) {
            ia32_memacc mac[3];
            ia32_condition cond;
            ia32_locations loc;
            ia32_instruction insn(mac, &cond, &loc);
            ia32_decode(caps, at, insn, mode64);
            ASSERT_LE(insn.size, maxInstructionLength) << what;
            if (insn.entry) {
                ASSERT_GT(insn.size, 0u) << what;
                insn.entry->getID(&loc);
                insn.entry->name(&loc);
            } else {
                ASSERT_TRUE(insn.legacyType & ILLEGAL) << what;
            }
        }
    }
}

TEST(Robustness, RandomByteStrings) {
    GuardedWindow window;
    ASSERT_TRUE(window.ready());
    // A fixed linear congruential sequence, so that a failure can be replayed.
    uint64_t state = 0x243F6A8885A308D3ull;
    uint8_t bytes[maxInstructionLength];
    for (int round = 0; round < 200000; ++round) {
        for (uint8_t& b : bytes) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<uint8_t>(state >> 56);
        }
        // Every other string starts with a run of prefix bytes, where the limit matters most.
        if (round & 1) {
            static const uint8_t prefixes[] = {0x66, 0x67, 0xF2, 0xF3, 0xF0, 0x2E, 0x48, 0xC4,
                                               0xC5, 0x62, 0x8F};
            for (unsigned i = 0; i < (state >> 8) % 15; ++i)
                bytes[i] = prefixes[(state >> (i % 48)) % sizeof prefixes];
        }
        decodeEveryWay(window.place(bytes, sizeof bytes), "random");
        if (HasFatalFailure()) {
            ADD_FAILURE() << x86test::hex({bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]});
            return;
        }
    }
}

TEST(Robustness, GeneratedCorpus) {
    GuardedWindow window;
    ASSERT_TRUE(window.ready());
    bool failed = false;
    for (bool mode64 : {false, true}) {
        X86Comparison::forEachGenerated(mode64, [&](const uint8_t* b, size_t n) {
            if (failed)
                return;
            decodeEveryWay(window.place(b, n), "corpus");
            failed = ::testing::Test::HasFatalFailure();
        });
    }
    EXPECT_FALSE(failed);
}

TEST(Robustness, EveryShortPrefixRunEndsAtTheLimit) {
    GuardedWindow window;
    ASSERT_TRUE(window.ready());
    for (unsigned p : {0x66u, 0x67u, 0xF2u, 0xF3u, 0xF0u, 0x26u, 0x40u, 0x48u}) {
        uint8_t bytes[maxInstructionLength];
        std::memset(bytes, static_cast<int>(p), sizeof bytes);
        decodeEveryWay(window.place(bytes, sizeof bytes), "prefix run");
        ia32_instruction insn;
        ia32_decode(0, window.place(bytes, sizeof bytes), insn, true);
        EXPECT_EQ(insn.entry, nullptr) << p;
        EXPECT_EQ(insn.legacyType, ILLEGAL) << p;
    }
}

} // namespace
