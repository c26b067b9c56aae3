// Categories of instruction identities of the three architectures.

#include <gtest/gtest.h>

#include "InstructionCategories.h"

using namespace Travex::Brennac;

namespace {

TEST(InstructionCategories, EveryCategoryAndItsIdentities) {
    struct Case {
        InsnCategory category;
        std::vector<unsigned> ids;
    } cases[] = {
        {cat_call, {32, 2372, 2373}},
        {cat_return, {46, 47, 2671}},
        {cat_branch, {0, 2, 3, 5, 6, 7, 8, 10, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                      28, 29, 30, 1329, 1345, 1391, 1412, 2361, 2362, 2374, 2377, 2378, 2829, 2831}},
        {cat_compare, {34, 37, 38, 39, 40, 42, 43, 44, 45, 1200, 1351, 1395, 1453}},
        {cat_prefetch, {48, 49, 50, 51, 52, 53, 54}},
        {cat_sysenter, {573}},
        {cat_syscall, {572}},
        // The second cmpsd identity (the SSE compare), the gaps in the jcc block, No_Entry,
        // the generic x87 identity, other PowerPC and ARMv8 identities, and past every block.
        {cat_none, {1, 4, 9, 11, 13, 26, 27, 31, 33, 41, 55, 56, 299, 574, 575, 1190, 1195,
                    1328, 2149, 2331, 2372 - 1, 2375, 2830, 2905, 3000}},
    };
    for (const Case& c : cases)
        for (unsigned id : c.ids)
            EXPECT_EQ(entryToCategory(static_cast<entryID>(id)), c.category) << "identity " << id;
}

TEST(InstructionCategories, CodeSevenIsNeverProduced) {
    for (unsigned id = 0; id < 3000; ++id)
        EXPECT_NE(static_cast<int>(entryToCategory(static_cast<entryID>(id))), 7) << id;
}

} // namespace
