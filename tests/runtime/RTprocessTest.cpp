// The runtime shared object in real processes: its dynamic names, and a table written into a
// running child from outside.
#include "RTcommon.h"

#include "TranslationTables.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::set<std::string> exported = {"TRAVEXos_malloc", "RTtranslateMemory",
                                        "RTtranslateMemoryShift", "RThandleShadow",
                                        "RTmemoryMapper", "_Z21calcCyclesPerSecondOSv"};

// Returns everything the command printed. A failed start gives an empty string, which the callers'
// checks then reject. Lines longer than the buffer arrive in pieces and are joined again.
std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

// The name is whatever follows the last space of each listing line. Comparing whole sets catches a
// missing name as well as an extra one.
TEST(RuntimeExports, ExactlyTheSixNames) {
    const std::string listing = run(std::string("nm -D --defined-only ") + RUNTIME_SO);
    std::set<std::string> names;
    size_t pos = 0;
    while (pos < listing.size()) {
        const size_t end = listing.find('\n', pos);
        const std::string line = listing.substr(pos, end - pos);
        names.insert(line.substr(line.rfind(' ') + 1));
        // A last line without a newline ends the loop here; substr above has already cut the
        // oversized length down to what is left.
        pos = end == std::string::npos ? listing.size() : end + 1;
    }
    EXPECT_EQ(names, exported);
}

TEST(RuntimeExports, HiddenNamesStayHidden) {
    void *lib = dlopen(RUNTIME_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const std::string &name : exported)
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    // A mix of functions and variables that the library uses inside; looking any of them up
    // through its handle must fail.
    for (const char *name : {"TRAVEXos_free", "TRAVEXgetMemoryMap", "Heaps", "tc_lock_lock",
                             "RTuntranslatedEntryCounter", "TRAVEXglobal_irel_handler",
                             "_Z23calcCyclesPerSecond_sysv", "map_region", "stOut"})
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    dlclose(lib);
}

// A child of our own, its standard input and output through pipes.
struct Child {
    pid_t pid = -1;
    FILE *out = nullptr;
    int in = -1;
    // If a pipe or the fork fails, pid stays -1, which callers must check before using the child.
    Child(const char *path, const char *preload) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            // The child must not keep the write end of its own input, or it would never see end of
            // input when the parent closes its side.
            close(toChild[1]);
            close(fromChild[0]);
            // Set after the fork, so the preload applies to the new program and not to the test
            // process.
            setenv("LD_PRELOAD", preload, 1);
            execl(path, path, static_cast<char *>(nullptr));
            // Reached only when execl fails; _exit leaves without running the exit handlers or
            // flushing the buffers copied from the parent.
            _exit(127);
        }
        close(toChild[0]);
        // Without this the parent would hold a write end itself, and reading from a child that has
        // died would block instead of ending.
        close(fromChild[1]);
        in = toChild[1];
        out = fdopen(fromChild[0], "r");
    }
    std::string line() {
        char buf[256];
        return out && fgets(buf, sizeof buf, out) ? std::string(buf) : std::string();
    }
    // Closes the child's input first, since the child runs until end of input, then waits for it,
    // retrying after a signal. Clearing pid keeps the destructor from killing a process that has
    // already been reaped. The result is the raw wait status, 0 for a normal exit with code 0.
    int finish() {
        if (in >= 0)
            close(in);
        in = -1;
        int status = -1;
        while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return status;
    }
    ~Child() {
        if (pid > 0) {
            // A child still running here belongs to a test that stopped early; it is killed first
            // so that the wait cannot hang.
            kill(pid, SIGKILL);
            finish();
        }
        if (out)
            fclose(out);
    }
};

// Writes into the child at its address; false when the kernel refused.
bool poke(pid_t pid, uint64_t at, const void *data, size_t len) {
    // The cast is needed because iovec has no const form; the local side is only read. A partial
    // write counts as a failure too.
    iovec local = {const_cast<void *>(data), len};
    iovec remote = {reinterpret_cast<void *>(at), len};
    return process_vm_writev(pid, &local, 1, &remote, 1, 0) == ssize_t(len);
}

// One change of the child's table under the guard protocol: the first counter moves, the
// entries and the count follow, the second counter catches up.
bool writeTable(pid_t pid, uint64_t table, int32_t guard, const RTtestRange *t, int n) {
    // All three entries are written every time, so under the two-range table the third one is
    // zeros. n must not exceed 3.
    RTmemoryMapperEntry entries[3] = {};
    for (int i = 0; i < n; ++i)
        entries[i] = {t[i].lo, t[i].hi, t[i].shift, 0};
    // The && chain fixes the order of the writes and stops at the first one that fails.
    return poke(pid, table + offsetof(RTmemoryMapperTable, guard1), &guard, 4) &&
           poke(pid, table + offsetof(RTmemoryMapperTable, entries), entries, sizeof entries) &&
           poke(pid, table + offsetof(RTmemoryMapperTable, size), &n, 4) &&
           poke(pid, table + offsetof(RTmemoryMapperTable, guard2), &guard, 4);
}

TEST(RuntimeProcess, TableWrittenFromOutsideWhileThreadsTranslate) {
    Child child(TRANSLATE_CHILD, RUNTIME_SO);
    ASSERT_GT(child.pid, 0);
    const std::string where = child.line();
    ASSERT_FALSE(where.empty() || where == "no runtime\n") << where;
    // The child's first line is the address of its table in hex.
    const uint64_t table = std::stoull(where, nullptr, 16);
    // The first table must be in place before the "go": a reader on the empty table would get
    // addresses back unchanged, which for some probes matches neither table.
    ASSERT_TRUE(writeTable(child.pid, table, 1, RTtestTableA, RTtestSizeA)) << std::strerror(errno);
    ASSERT_EQ(write(child.in, "go\n", 3), 3);
    for (int32_t guard = 2; guard < 40000; ++guard) {
        // Odd guards carry table A and even ones table B, so the loop starts with B, right after
        // the A written under guard 1.
        const bool a = guard % 2;
        ASSERT_TRUE(writeTable(child.pid, table, guard, a ? RTtestTableA : RTtestTableB,
                               a ? RTtestSizeA : RTtestSizeB));
    }
    // The child prints its counts only after end of input, so this has to come before the next
    // read. Setting the descriptor to -1 keeps finish() from closing it twice.
    if (child.in >= 0)
        close(child.in);
    child.in = -1;
    const std::string counts = child.line();
    EXPECT_EQ(child.finish(), 0);
    long answers = 0, wrong = -1;
    ASSERT_EQ(std::sscanf(counts.c_str(), "%ld %ld", &answers, &wrong), 2) << counts;
    EXPECT_GT(answers, 0);
    EXPECT_EQ(wrong, 0) << "of " << answers;
}

TEST(RuntimeProcess, IndirectRelocationsOfAStaticProgram) {
    const std::string got = run(IREL_CHILD);
    unsigned records = 0;
    // Sixteen bytes match the %15s below plus the terminator. Any verdict but "ok", such as
    // "3-differ", fails the test.
    char verdict[16] = "";
    ASSERT_EQ(std::sscanf(got.c_str(), "%u records %15s", &records, verdict), 2) << got;
    EXPECT_GT(records, 0u);
    EXPECT_STREQ(verdict, "ok") << got;
}

} // namespace
