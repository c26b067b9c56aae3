// Process-wide state of the platform services, reached from several threads at once.
#include "fraction.h"
#include "logBuffer.h"
#include "parseauxv.h"
#include "pathName.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/auxv.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

const int nthreads = 8;

template <class Body> void runThreads(Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < nthreads; ++t)
        threads.emplace_back(body, t);
    for (std::thread &t : threads)
        t.join();
}

class Registry : public AuxvParser {
public:
    static bool registered(int pid) { return pid_to_parser.count(pid) != 0; }
};

// Translations made at once in several threads share the process-wide registry: every parser
// handed out is whole, and the last release removes it.
TEST(AuxvParserThreads, SharedParsersAreMadeAndReleasedSafely) {
    const int rounds = 500;
    const int pid = getpid();
    const unsigned long pageSize = getauxval(AT_PAGESZ);
    std::atomic<int> wrong{0};
    runThreads([&](int) {
        for (int i = 0; i < rounds; ++i) {
            AuxvParser *parser = AuxvParser::createAuxvParser(pid, sizeof(void *));
            if (!parser || parser->getPageSize() != pageSize) {
                ++wrong;
                continue;
            }
            parser->deleteAuxvParser();
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_FALSE(Registry::registered(pid));
}

// Every thread's emitter gets the text that thread formatted, whatever the others log meanwhile.
thread_local std::string expected;
std::atomic<int> garbled{0};

void check(const char *text) {
    if (expected != text)
        ++garbled;
}

TEST(LogBufferThreads, EachThreadsEmitterGetsItsOwnText) {
    garbled = 0;
    runThreads([](int t) {
        const std::string mine(100 + 50 * t, char('a' + t));
        for (int i = 0; i < 5000; ++i) {
            expected = mine + std::to_string(i);
            log_printf(check, "%s%d", mine.c_str(), i);
            expected = mine + ": " + std::strerror(0) + "\n";
            errno = 0;
            log_perror(check, mine.c_str());
        }
    });
    EXPECT_EQ(garbled.load(), 0);
}

// Each thread's "~user" gets that user's home, while other threads ask for other users.
TEST(PathNameThreads, TildeOfNamedUsersFromManyThreads) {
    std::vector<std::pair<std::string, std::string>> users; // name, home
    setpwent();
    while (const struct passwd *entry = getpwent()) {
        if (users.size() < 6 && entry->pw_dir)
            users.emplace_back(entry->pw_name, entry->pw_dir);
    }
    endpwent();
    if (users.size() < 2)
        GTEST_SKIP() << "the password database names fewer than two users";
    std::atomic<int> wrong{0};
    runThreads([&](int t) {
        for (int i = 0; i < 1500; ++i) {
            const auto &user = users[(t + i) % users.size()];
            if (expand_tilde_pathname("~" + user.first + "/x") != user.second + "/x")
                ++wrong;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

// The print format is process-wide: threads print fractions while another switches it, and
// every print is whole in one of the two forms.
TEST(FractionThreads, PrintsWhileTheFormatChanges) {
    const fraction f(3, 2);
    const std::string sparse = "(3/2)";
    const std::string verbose =
        "(3/2 - interimOvflw:3074457345618258602, finalOvflw: 6148914691236517204)";
    std::atomic<int> wrong{0};
    runThreads([&](int t) {
        std::ostringstream sink;
        for (int i = 0; i < 2000; ++i) {
            if (t == 0) {
                sink << (i % 2 ? fraction::verbose : fraction::sparse);
                continue;
            }
            std::ostringstream out;
            out << f;
            if (out.str() != sparse && out.str() != verbose)
                ++wrong;
        }
    });
    std::cout << fraction::sparse;
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
