#include "DrmWalker.h"
#include "walkerC.h"

#include "../support/ElfFixtures.h"
#include "../support/LiveStacks.h"
#include "walkFromC.h"

#include <execinfo.h>
#include <gtest/gtest.h>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>

using TestSupport::ReferenceFrame;

namespace {

std::string hexText(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

struct Child {
    const char *what;
    const char *path;
    std::vector<std::string> args;
};

class RealWalks : public testing::TestWithParam<Child> {};

std::vector<WalkedFrame> walkAll(void *walker, int *answer) {
    std::vector<WalkedFrame> frames(256);
    int n = walkWholeStack(walker, frames.data(), static_cast<int>(frames.size()), answer);
    frames.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return frames;
}

// The name nm gives the symbol that holds @p addr in @p file (demangled).
std::string nmName(const std::string &file, std::uint64_t addr) {
    static std::map<std::string, std::string> listings;
    std::string &listing = listings[file];
    if (listing.empty())
        listing = TestSupport::runTool({"nm", "-C", "-S", "--defined-only", file});
    std::istringstream in(listing);
    std::string line;
    // Lines with a size: "start size kind name", the name possibly with blanks.
    static const std::regex row(R"(^([0-9a-f]+) ([0-9a-f]+) ([tT]) (.+)$)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, m, row))
            continue;
        std::uint64_t s = std::stoull(m[1], nullptr, 16), z = std::stoull(m[2], nullptr, 16);
        if (addr >= s && addr < s + z)
            return m[4];
    }
    return "";
}

// The library and offset that hold a walked frame's code.
std::pair<std::string, std::uint64_t> placeOf(Travex::Drummel::Walker *walker, const WalkedFrame &w,
                                              bool top) {
    Travex::Drummel::Frame f(walker);
    f.setRA(w.ra);
    f.setTopFrame(top);
    char *lib = nullptr;
    uint64_t offset = 0;
    if (frameGetLibOffset(&f, &lib, &offset) != 0)
        return {"", 0};
    std::string name = lib;
    freeName(lib);
    return {name, top ? offset : offset - 1};
}

// libdwfl also reads the separate debug files of libraries (the C library's local functions
// are named only there) and prints versioned names ("__libc_start_main@@GLIBC_2.34"); the
// walker's symbol reader reads a file's own .symtab, else its .dynsym. So a name must equal
// libdwfl's without the version, or be missing exactly where the file's own symbols have none.
void expectSameName(Travex::Drummel::Walker *walker, const WalkedFrame &ours, bool top,
                    const std::string &reference, std::size_t i) {
    std::string plain = reference.substr(0, reference.find('@'));
    if (ours.name[0] || plain.empty()) {
        EXPECT_EQ(ours.name, plain) << "frame " << i;
        return;
    }
    auto place = placeOf(walker, ours, top);
    ASSERT_FALSE(place.first.empty()) << "frame " << i;
    std::string own = TestSupport::runTool({"nm", "-D", "--defined-only", place.first});
    std::string local = TestSupport::runTool({"nm", "--defined-only", place.first});
    EXPECT_EQ(local.find(plain), std::string::npos) << "frame " << i << " " << plain;
    EXPECT_EQ(own.find(" " + plain + "\n"), std::string::npos) << "frame " << i << " " << plain;
}

// Walks a child waiting in leaf: libdwfl's and gdb's walks first, then the walker attached
// through the C interface, frame for frame.
TEST_P(RealWalks, AgreeWithLibdwflAndGdb) {
    const Child &c = GetParam();
    TestSupport::WaitingChild child(c.path, c.args);
    std::vector<ReferenceFrame> dwfl = TestSupport::libdwflWalk(child.pid());
    if (dwfl.empty())
        GTEST_SKIP() << "libdwfl could not attach (ptrace refused?)";
    std::vector<ReferenceFrame> gdb = TestSupport::gdbBacktrace(child.pid());

    std::unique_ptr<Travex::Drummel::Walker> walker(
        static_cast<Travex::Drummel::Walker *>(newWalkerAttach(child.pid())));
    ASSERT_TRUE(walker) << "attach refused after the references could attach";
    int answer = -2;
    std::vector<WalkedFrame> ours = walkAll(walker.get(), &answer);
    EXPECT_EQ(answer, 0);

    // libdwfl: every frame, return addresses and names. The top frame's pc moves on while the
    // child spins between the walks: it is compared by name alone.
    ASSERT_EQ(ours.size(), dwfl.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(ours[i].ra, dwfl[i].pc) << "frame " << i;
        }
        expectSameName(walker.get(), ours[i], i == 0, dwfl[i].name, i);
        EXPECT_EQ(ours[i].top, i == 0 ? 1 : 0);
        EXPECT_EQ(ours[i].bottom, i + 1 == ours.size() ? 1 : 0);
    }
    std::vector<std::string> chain;
    for (const WalkedFrame &f : ours)
        chain.push_back(f.name);
    ASSERT_GE(chain.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(chain.begin(), chain.begin() + 4),
              (std::vector<std::string>{"leaf", "mid", "top", "main"}));

    // gdb, up to main.
    if (gdb.empty()) {
        ADD_FAILURE() << "gdb could not attach where libdwfl could";
    } else {
        ASSERT_LE(gdb.size(), ours.size());
        EXPECT_EQ(gdb.back().name, "main");
        for (std::size_t i = 0; i < gdb.size(); ++i) {
            if (i > 0) {
                EXPECT_EQ(ours[i].ra, gdb[i].pc) << "frame " << i;
            }
            EXPECT_EQ(ours[i].name, gdb[i].name) << "frame " << i;
        }
    }

    // One frame at a time gives the same frames.
    std::vector<WalkedFrame> single(256);
    int n = walkOneByOne(walker.get(), single.data(), static_cast<int>(single.size()));
    ASSERT_EQ(n, static_cast<int>(ours.size()));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(single[i].ra, ours[i].ra) << "frame " << i;
        EXPECT_EQ(single[i].sp, ours[i].sp) << "frame " << i;
        EXPECT_STREQ(single[i].name, ours[i].name) << "frame " << i;
    }

    // Names and library offsets of the program's own frames agree with nm and addr2line.
    for (std::size_t i = 0; i < 4; ++i) {
        auto place = placeOf(walker.get(), ours[i], i == 0);
        std::string libName = place.first;
        std::uint64_t at = place.second;
        ASSERT_EQ(libName, c.path) << "frame " << i;
        EXPECT_EQ(nmName(libName, at), ours[i].name) << "frame " << i;
        std::string a2l = TestSupport::runTool(
            {"addr2line", "-f", "-C", "-e", libName, hexText(at)});
        EXPECT_EQ(a2l.substr(0, a2l.find('\n')), ours[i].name) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Children, RealWalks,
    testing::Values(Child{"O2_omit_frame_pointer", WALK_CHILD_O2, {}},
                    Child{"O0_second_thread", WALK_CHILD_O0, {"thread"}}),
    [](const testing::TestParamInfo<Child> &info) { return std::string(info.param.what); });

__attribute__((noinline)) std::vector<WalkedFrame> walkHere(std::vector<void *> &glibc) {
    std::unique_ptr<Travex::Drummel::Walker> walker(
        static_cast<Travex::Drummel::Walker *>(newWalkerLocal()));
    int answer = -2;
    std::vector<WalkedFrame> ours = walkAll(walker.get(), &answer);
    glibc.resize(256);
    glibc.resize(static_cast<std::size_t>(backtrace(glibc.data(), static_cast<int>(glibc.size()))));
    EXPECT_EQ(answer, 0);
    return ours;
}

__attribute__((noinline)) std::vector<WalkedFrame> walkDeeper(std::vector<void *> &glibc, int depth) {
    std::vector<WalkedFrame> r = depth == 0 ? walkHere(glibc) : walkDeeper(glibc, depth - 1);
    __asm__ volatile("");
    return r;
}

// The walk of the test process itself, against glibc's backtrace() taken beside it: from the
// function both were called in outward, the return addresses agree.
TEST(LocalWalk, AgreesWithGlibcBacktrace) {
    std::vector<void *> glibc;
    std::vector<WalkedFrame> ours = walkDeeper(glibc, 5);
    ASSERT_GT(glibc.size(), 8u);
    // backtrace()'s first entries lie in walkHere after its own call (and, in sanitizer
    // builds, in the sanitizer's wrapper of backtrace()); from walkHere's caller on, both walks
    // hold the same frames.
    std::size_t first = 0, at = ours.size();
    for (; first < glibc.size() && first < 3 && at == ours.size(); ++first)
        for (at = 0; at < ours.size(); ++at)
            if (ours[at].ra == reinterpret_cast<std::uint64_t>(glibc[first]))
                break;
    --first;
    ASSERT_LT(at, ours.size()) << "the walk misses walkHere's caller";
    ASSERT_GE(ours.size() - at, glibc.size() - first);
    for (std::size_t i = first; i < glibc.size(); ++i)
        EXPECT_EQ(ours[at + i - first].ra, reinterpret_cast<std::uint64_t>(glibc[i])) << "frame " << i;
    EXPECT_EQ(std::string(ours[at].name).rfind("(anonymous namespace)::walkDeeper(std::vector<void*, std::allocator<void*> >&, int)", 0), 0u)
        << ours[at].name;
}

} // namespace
