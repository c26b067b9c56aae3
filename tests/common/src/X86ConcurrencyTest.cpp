// The decoder keeps no state between calls: threads decoding the same bytes into records of
// their own get the same answers, and the mnemonic maps are only read.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "X86TestSupport.h"

using namespace NS_x86;

namespace {

// Decodes eight short byte sequences once on the main thread as the baseline, then lets four
// threads repeat that decode 2000 times each and counts the answers that differ in size, identity
// or name. The threads share the byte lists and the baseline for reading only; the atomic counter
// is the one thing they all write, and it is checked after the joins.
TEST(Concurrency, ThreadsDecodeAlike) {
    const std::vector<std::vector<unsigned char>> code = {
        {0xC1, 0xE0, 0x04}, {0xF3, 0x0F, 0xBC, 0xC1}, {0xDD, 0x30}, {0x0F, 0x84, 1, 2, 3, 4},
        {0x48, 0x8B, 0x05, 1, 2, 3, 4}, {0xC5, 0xF8, 0x77}, {0xD9, 0xE1}, {0x0F, 0x01, 0xD0},
    };
    struct Answer {
        unsigned size;
        entryID id;
        // Compared by address, not by text: two answers match only if both decodes hand back the
        // very same string.
        const char* name;
    };
    auto decodeAll = [&](bool mode64) {
        std::vector<Answer> answers;
        for (const auto& bytes : code) {
            // The decoder gets a pointer and no length, so each sequence sits in a zero-filled
            // buffer of the full instruction length.
            unsigned char window[maxInstructionLength] = {};
            std::copy(bytes.begin(), bytes.end(), window);
            ia32_memacc mac[3];
            ia32_condition cond;
            ia32_locations loc;
            ia32_instruction insn(mac, &cond, &loc);
            ia32_decode(CAP_MEMACCESS | CAP_CONDITION, window, insn, mode64);
            answers.push_back({insn.size, insn.entry ? insn.entry->getID(&loc) : No_Entry,
                               insn.entry ? insn.entry->name(&loc) : nullptr});
        }
        return answers;
    };
    const std::vector<Answer> expected = decodeAll(true);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 2000; ++round) {
                std::vector<Answer> got = decodeAll(true);
                for (size_t i = 0; i < got.size(); ++i)
                    if (got[i].size != expected[i].size || got[i].id != expected[i].id ||
                        got[i].name != expected[i].name)
                        ++mismatches;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
