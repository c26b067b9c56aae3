// The built-in dictionaries asked for by many threads at once, before any of them exists.
#include "omber/semantics/Registers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Seen {
    const RegisterDictionary *armv8 = nullptr;
    const RegisterDictionary *powerpc = nullptr;
    std::string stackPointer;
    std::string linkRegister;
};

TEST(BuiltInDictionaryThreads, EveryThreadGetsTheSameCompleteDictionary) {
    const unsigned nThreads = 16;
    std::vector<Seen> seen(nThreads);
    std::atomic<unsigned> ready(0);
    std::atomic<bool> go(false);

    std::vector<std::thread> threads;
    for (unsigned t = 0; t < nThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            // Half the threads start with each dictionary, so both are built under contention.
            Seen &mine = seen[t];
            if (t % 2) {
                mine.powerpc = RegisterDictionary::dictionary_powerpc();
                mine.armv8 = RegisterDictionary::dictionary_armv8();
            } else {
                mine.armv8 = RegisterDictionary::dictionary_armv8();
                mine.powerpc = RegisterDictionary::dictionary_powerpc();
            }
            // Reading from many threads at once is allowed once a dictionary is built.
            mine.stackPointer = mine.armv8->lookup(*mine.armv8->lookup("sp"));
            mine.linkRegister = mine.powerpc->lookup(RegisterDescriptor(5, 8, 0, 32));
        });
    }
    while (ready.load() != nThreads)
        std::this_thread::yield();
    go.store(true, std::memory_order_release);
    for (std::thread &thread : threads)
        thread.join();

    for (unsigned t = 0; t < nThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(seen[t].armv8, RegisterDictionary::dictionary_armv8());
        EXPECT_EQ(seen[t].powerpc, RegisterDictionary::dictionary_powerpc());
        EXPECT_EQ(seen[t].stackPointer, "sp");
        EXPECT_EQ(seen[t].linkRegister, "lr");
    }
    EXPECT_EQ(RegisterDictionary::dictionary_armv8()->get_registers().size(), 262u);
    EXPECT_EQ(RegisterDictionary::dictionary_powerpc()->get_registers().size(), 2165u);
}

} // namespace
