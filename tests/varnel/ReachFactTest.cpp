#include "ReachFact.h"
#include "support/SyntheticCfg.h"

#include <gtest/gtest.h>

#include <initializer_list>

using Travex::Address;
using Travex::Testing::SyntheticCfg;
using namespace Travex::Varnel;

namespace {

std::set<Block *> blocksAt(SyntheticCfg &g, std::initializer_list<Address> as) {
    std::set<Block *> out;
    for (Address a : as)
        out.insert(g.block(a));
    return out;
}

ThunkInfo thunkIn(Block *b) {
    ThunkInfo t;
    t.block = b;
    return t;
}

TEST(ReachFact, ThunkBlockInALoop) {
    // 0x1000 -> 0x1010 (thunk) -> 0x1020 -> 0x1010, 0x1020 -> 0x1030.
    SyntheticCfg g;
    g.edge(0x1000, 0x1010);
    g.edge(0x1010, 0x1020);
    g.edge(0x1020, 0x1010, COND_TAKEN);
    g.edge(0x1020, 0x1030, COND_NOT_TAKEN);
    ThunkData thunks{{0x1014, thunkIn(g.block(0x1010))}};
    ReachFact r(thunks);
    Block *t = g.block(0x1010);
    EXPECT_EQ(r.reachingBlocks[t], blocksAt(g, {0x1000, 0x1010, 0x1020}));
    EXPECT_EQ(r.reachedBlocks[t], blocksAt(g, {0x1020, 0x1030}));
}

TEST(ReachFact, EdgeKindsFollowedAndSkipped) {
    struct {
        const char *what;
        EdgeTypeEnum type;
        bool interproc;
        bool followed;
    } rows[] = {
        {"call", CALL, true, false},
        {"call fall-through", CALL_FT, false, false},
        {"return", RET, true, true},
        {"interprocedural jump", DIRECT, true, true},
        {"fall-through", FALLTHROUGH, false, true},
    };
    for (auto &row : rows) {
        SyntheticCfg g;
        g.edge(0x1000, 0x1010, row.type, row.interproc);
        g.edge(0x1010, 0x1020, row.type, row.interproc);
        ThunkData thunks{{0x1018, thunkIn(g.block(0x1010))}};
        ReachFact r(thunks);
        Block *t = g.block(0x1010);
        EXPECT_EQ(r.reachingBlocks[t].count(g.block(0x1000)), row.followed ? 1u : 0u) << row.what;
        EXPECT_EQ(r.reachedBlocks[t].count(g.block(0x1020)), row.followed ? 1u : 0u) << row.what;
        EXPECT_EQ(r.reachingBlocks[t].count(t), 1u) << row.what;
    }
}

TEST(ReachFact, OneKeyPerThunkBlockAndNoneWithoutThunks) {
    SyntheticCfg g;
    g.edge(0x1000, 0x1010);
    ThunkData thunks{{0x1001, thunkIn(g.block(0x1000))}, {0x1008, thunkIn(g.block(0x1000))}};
    ReachFact r(thunks);
    EXPECT_EQ(r.reachingBlocks.size(), 1u);
    EXPECT_EQ(r.reachedBlocks.size(), 1u);
    EXPECT_EQ(r.reachedBlocks[g.block(0x1000)], blocksAt(g, {0x1010}));

    ThunkData none;
    ReachFact empty(none);
    EXPECT_TRUE(empty.reachingBlocks.empty());
    EXPECT_TRUE(empty.reachedBlocks.empty());
}

TEST(ReachFact, LongChainDoesNotDeepenTheStack) {
    SyntheticCfg g;
    const int n = 200000;
    for (int i = 0; i < n; ++i)
        g.edge(0x1000 + 0x10 * Address(i), 0x1000 + 0x10 * Address(i + 1));
    Block *last = g.block(0x1000 + 0x10 * Address(n));
    ThunkData thunks{{last->start(), thunkIn(last)}, {0x1000, thunkIn(g.block(0x1000))}};
    ReachFact r(thunks);
    EXPECT_EQ(r.reachingBlocks[last].size(), std::size_t(n + 1));
    EXPECT_EQ(r.reachedBlocks[g.block(0x1000)].size(), std::size_t(n));
}

} // namespace
