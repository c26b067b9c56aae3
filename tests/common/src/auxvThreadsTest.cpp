// The registry of auxiliary-vector parsers, reached from several threads at once.
#include "parseauxv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/auxv.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class Registry : public AuxvParser {
public:
    static bool registered(int pid) { return pid_to_parser.count(pid) != 0; }
};

// Translations made at once in several threads share the process-wide registry: every parser
// handed out is whole, and the last release removes it.
TEST(AuxvParserThreads, SharedParsersAreMadeAndReleasedSafely) {
    const int nthreads = 8, rounds = 2000;
    const int pid = getpid();
    const unsigned long pageSize = getauxval(AT_PAGESZ);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < nthreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                AuxvParser *parser = AuxvParser::createAuxvParser(pid, sizeof(void *));
                if (!parser || parser->getPageSize() != pageSize) {
                    ++wrong;
                    continue;
                }
                parser->deleteAuxvParser();
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_FALSE(Registry::registered(pid));
}

} // namespace
