#include "resp.h"
#include "KettrinEvent.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

// A process with its map in view.
class Proc : public resp_process {
public:
    Proc() : int_process(7, "/bin/true", {}, {}, {}), resp_process(7, "/bin/true", {}, {}, {}) {}
    using resp_process::active_resps;
};

// Waits for a thread waiting on @p r with a bound, so that a lost wake-up fails instead of
// hanging; after a failed wait the response is marked done, which lets the waiter go.
bool finishesWithin(std::future<void> &f, Resp &r, int ms = 5000) {
    bool ended = f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    if (!ended)
        r.done();
    return ended;
}

// A thread waiting on a posted response; it must still be waiting a moment later.
std::future<void> startBlockedWaiter(Proc &proc, Resp &r) {
    std::future<void> waiter = std::async(std::launch::async, [&] { proc.waitForEvent(&r); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    return waiter;
}

TEST(Resp, ThreeIdResponseCompletesOnThirdReplyInAnyOrder) {
    const int orders[][3] = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
    for (const auto &order : orders) {
        Proc proc;
        Resp r(3, &proc);
        r.post();
        ASSERT_EQ(r.getIDEnd() - r.getID(), 3);
        ASSERT_EQ(proc.active_resps.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            bool complete = true;
            EXPECT_EQ(proc.recvResp(r.getID() + order[k], complete), &r);
            EXPECT_EQ(complete, k == 2);
            // Nothing leaves the map until the last reply, then all three go at once.
            EXPECT_EQ(proc.active_resps.size(), k == 2 ? 0u : 3u);
        }
        EXPECT_FALSE(r.hadError());
    }
}

// A process object made as the child of another keeps its responses the same way.
TEST(Resp, ChildProcessObjectTracksItsOwnResponses) {
    Proc parent;
    struct Child : resp_process {
        explicit Child(int_process *parent) : int_process(8, parent), resp_process(8, parent) {}
        using resp_process::active_resps;
    } child(&parent);
    Resp r(2, &child);
    r.post();
    EXPECT_EQ(child.active_resps.size(), 2u);
    EXPECT_TRUE(parent.active_resps.empty());
    EXPECT_EQ(child.asyncEventCount().value(), 1);
    bool complete = false;
    child.recvResp(r.getID() + 1, complete);
    child.recvResp(r.getID(), complete);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(child.active_resps.empty());
}

TEST(Resp, AddRespKeepsAnExistingEntry) {
    Proc proc;
    Resp a(&proc);
    Resp b(&proc);
    proc.addResp(&b, a.getID(), a.getID() + 1);
    EXPECT_EQ(proc.active_resps.at(a.getID()), &a);
    EXPECT_EQ(proc.active_resps.size(), 2u);
    // a's own removal must not leave b's range unaccounted for.
    proc.rmResponse(&a);
    EXPECT_EQ(proc.active_resps.size(), 1u);
}

TEST(Resp, ConstructionCountsEventAndKeepsCurrentEvent) {
    Proc proc;
    auto ev = std::make_shared<int>(1);
    proc.handlerPool()->setCurEvent(std::shared_ptr<Travex::KettrinAPI::Event>(
        ev, reinterpret_cast<Travex::KettrinAPI::Event *>(ev.get())));
    {
        Resp r(&proc);
        EXPECT_EQ(proc.asyncEventCount().value(), 1);
        proc.handlerPool()->setCurEvent(nullptr);
        EXPECT_EQ(ev.use_count(), 2); // the response's copy
        EXPECT_EQ(r.getProc(), &proc);
    }
    EXPECT_EQ(ev.use_count(), 1);
    EXPECT_EQ(proc.asyncEventCount().value(), 0);
}

TEST(Resp, WaitReturnsAtOnceUnlessPending) {
    Proc proc;
    Resp unset(&proc);
    proc.waitForEvent(&unset);
    Resp done(&proc);
    done.post();
    done.done();
    proc.waitForEvent(&done);
    Resp failed(&proc);
    proc.rmResponse(&failed);
    EXPECT_TRUE(failed.hadError());
    proc.waitForEvent(&failed);
}

// A response keeps the event it was made under until the last step of its destruction, after
// its removal and its uncount; the event's deleter therefore sees the response as that removal
// left it. Destroyed while it was still pending (unset or posted), it is error by then; its
// ids are gone and the event count is one lower, whatever its state was.
TEST(Resp, DestroyingPendingResponseMakesItErrorBeforeItsEventGoes) {
    enum Step { Unset, Posted, Received, Done };
    const struct {
        const char *name;
        Step step;
        bool error;
    } cases[] = {{"unset", Unset, true}, {"posted", Posted, true}, {"received", Received, false}, {"done", Done, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Proc proc;
        Resp keep(&proc);
        Resp *r = nullptr;
        struct {
            bool ran = false, error = false;
            std::size_t entries = 0;
            int count = 0;
        } seen;
        proc.handlerPool()->setCurEvent(std::shared_ptr<Travex::KettrinAPI::Event>(
            new Travex::KettrinAPI::Event(nullptr), [&](Travex::KettrinAPI::Event *e) {
                seen.ran = true;
                seen.error = r->hadError();
                seen.entries = proc.active_resps.size();
                seen.count = proc.asyncEventCount().value();
                delete e;
            }));
        r = new Resp(2, &proc);
        proc.handlerPool()->setCurEvent(nullptr);
        EXPECT_EQ(proc.active_resps.size(), 3u);
        EXPECT_EQ(proc.asyncEventCount().value(), 2);
        if (c.step != Unset)
            r->post();
        bool complete = false;
        if (c.step == Received)
            for (int id = r->getID(); id < r->getIDEnd(); ++id)
                proc.recvResp(id, complete);
        if (c.step == Done)
            r->done();
        EXPECT_FALSE(r->hadError());
        delete r;
        ASSERT_TRUE(seen.ran) << "the response dropped its event early or not at all";
        EXPECT_EQ(seen.error, c.error);
        EXPECT_EQ(seen.entries, 1u);
        EXPECT_EQ(seen.count, 1);
        EXPECT_EQ(proc.active_resps.count(keep.getID()), 1u);
    }
}

TEST(Resp, RemovalOfPendingResponseIsErrorButNotOfReceivedOrDone) {
    Proc proc;
    Resp posted(&proc), received(&proc), done(&proc);
    posted.post();
    received.post();
    done.post();
    bool complete = false;
    proc.recvResp(received.getID(), complete);
    ASSERT_TRUE(complete);
    done.done();
    for (Resp *r : {&posted, &received, &done})
        proc.rmResponse(r);
    EXPECT_TRUE(posted.hadError());
    EXPECT_FALSE(received.hadError());
    EXPECT_FALSE(done.hadError());
    EXPECT_TRUE(proc.active_resps.empty());
}

TEST(RespConcurrency, WaitBlocksUntilDoneFromAnotherThread) {
    Proc proc;
    Resp r(&proc);
    proc.markRespPosted(&r);
    std::future<void> waiter = startBlockedWaiter(proc, r);
    // A reply arrives on the handler thread and the core marks the response done there.
    std::thread handler([&] {
        bool complete = false;
        proc.recvResp(r.getID(), complete);
        r.done();
    });
    handler.join();
    ASSERT_TRUE(finishesWithin(waiter, r));
    EXPECT_FALSE(r.hadError());
}

TEST(RespConcurrency, WaitEndsWhenAnotherThreadRemovesResponse) {
    Proc proc;
    Resp r(&proc);
    r.post();
    std::future<void> waiter = startBlockedWaiter(proc, r);
    std::thread([&] { proc.rmResponse(&r); }).join();
    ASSERT_TRUE(finishesWithin(waiter, r));
    EXPECT_TRUE(r.hadError());
}

// The core posts without the mutex while a user thread may already make the early check of its
// wait; whichever comes first, the waiter ends once the response is done (and the thread
// sanitizer build sees no race between the two).
TEST(RespConcurrency, PostMeetsTheEarlyCheckOfAWait) {
    for (int round = 0; round < 100; ++round) {
        Proc proc;
        Resp r(&proc);
        std::thread poster([&] { proc.markRespPosted(&r); });
        std::future<void> waiter = std::async(std::launch::async, [&] { proc.waitForEvent(&r); });
        poster.join();
        r.done();
        ASSERT_TRUE(finishesWithin(waiter, r)) << "round " << round;
        EXPECT_FALSE(r.hadError());
    }
}

TEST(RespConcurrency, RepliesFromManyThreadsCompleteOnce) {
    Proc proc;
    Resp r(8, &proc);
    r.post();
    std::atomic<int> completions{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            bool complete = false;
            proc.recvResp(r.getID() + k, complete);
            if (complete)
                ++completions;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(completions.load(), 1);
    EXPECT_TRUE(proc.active_resps.empty());
}

TEST(RespDeathTest, UnknownIdStopsAtAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Proc proc;
    Resp r(&proc);
    bool complete = false;
    EXPECT_DEATH(proc.recvResp(r.getID() + 1000, complete), "i != active_resps.end\\(\\)");
}

TEST(Resp, DebugLinesCarryThreadNameWhenFlagIsSet) {
    Proc proc;
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    FILE *old = kett_err_out;
    kett_err_out = mem;
    travex_debug_kettrin = true;
    int id;
    {
        Resp r(&proc);
        id = r.getID();
        bool complete = false;
        proc.recvResp(id, complete);
    }
    travex_debug_kettrin = false;
    {
        Resp quiet(&proc);
    }
    kett_err_out = old;
    std::fclose(mem);
    std::string out(buf, len);
    std::free(buf);
    const std::string prefix = std::string("-") + thrdName() + "] - ";
    const std::string add = prefix + "Adding active response " + std::to_string(id) + "\n";
    const std::string recv = prefix + "Recieved active response " + std::to_string(id) + "\n";
    EXPECT_EQ(out.rfind("[resp:", 0), 0u) << out;
    EXPECT_NE(out.find(add), std::string::npos) << out;
    EXPECT_NE(out.find(recv), std::string::npos) << out;
    EXPECT_LT(out.find(add), out.find(recv));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

TEST(Resp, DefaultPlatformHooks) {
    Proc proc;
    int_process &p = proc;
    std::uint64_t addr = 0x1234;
    p.plat_adjustSyncType(nullptr, true);
    p.instantiateRPCThread();
    struct Row {
        const char *hook;
        std::uint64_t got, want;
    } rows[] = {
        {"plat_findFreeMemory", p.plat_findFreeMemory(4096), 0},
        {"plat_getDummyThreadHandle", p.plat_getDummyThreadHandle(), 0},
        {"plat_convertToBreakpointAddress", p.plat_convertToBreakpointAddress(addr, nullptr), 1},
        {"address after conversion", addr, 0x1234},
        {"plat_needsThreadForMemOps", p.plat_needsThreadForMemOps(), 1},
        {"plat_supportDirectAllocation", p.plat_supportDirectAllocation(), 0},
        {"addrInSystemLib", p.addrInSystemLib(0x7fff0000), 0},
        {"plat_getExecutableInfo", p.plat_getExecutableInfo() != nullptr, 0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.got, row.want) << row.hook;
}

} // namespace
