/*
 * Checks frame register lookups against answers obtained independently from readelf and gdb. The
 * parameterised test walks the address ranges readelf lists, feeds the lookup made-up registers
 * and memory from KnownValues, and compares the result with numbers worked out from the matching
 * row. The live test stops a running child instead, lets TracedChild read it through ptrace, and
 * compares the return address with gdb's. Both take their programs from a cache of fixtures keyed
 * by optimisation flag, and test ok before using a path. Smaller tests cover error codes, an
 * unsupported call and null text.
 */
#include "Object.h"

#include "DwarfFrameParser.h"
#include "Symtab.h"
#include "dwarfHandle.h"

#include "../support/ElfFixtures.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

using Travex::Address;
using Travex::Elf_X;
using Travex::MachRegister;
using Travex::MachRegisterVal;
using Travex::DwarfTravex::DwarfHandle;
using Travex::Quillet::Object;
using Travex::Quillet::Symtab;
using TestSupport::DebugLinkFixture;

namespace {

const DebugLinkFixture &fixture(const std::string &opt) {
    // Built once per optimisation level; destroyed, with their folders, at exit.
    static std::map<std::string, std::unique_ptr<DebugLinkFixture>> built;
    // For a new key operator[] inserts an empty pointer, and f refers to that slot, so the reset
    // below fills the map itself. A fixture whose ok is false stays cached too and is not built
    // again.
    std::unique_ptr<DebugLinkFixture> &f = built[opt];
    if (!f)
        f.reset(new DebugLinkFixture(opt));
    return *f;
}

Object objectFor(const std::string &path) {
    return Object(DwarfHandle::createDwarfHandle(path, Elf_X::newElf_X(path)));
}

// Translates the register names in readelf's rows. A base register missing from this table, such
// as rip, makes the frame test fail at its lookup instead of being skipped.
const std::map<std::string, MachRegister> &x86_64ByName() {
    static const std::map<std::string, MachRegister> names = {
        {"rax", Travex::x86_64::rax}, {"rcx", Travex::x86_64::rcx}, {"rdx", Travex::x86_64::rdx},
        {"rbx", Travex::x86_64::rbx}, {"rsp", Travex::x86_64::rsp}, {"rbp", Travex::x86_64::rbp},
        {"rsi", Travex::x86_64::rsi}, {"rdi", Travex::x86_64::rdi}, {"r8", Travex::x86_64::r8},
        {"r9", Travex::x86_64::r9},   {"r10", Travex::x86_64::r10}, {"r11", Travex::x86_64::r11},
        {"r12", Travex::x86_64::r12}, {"r13", Travex::x86_64::r13}, {"r14", Travex::x86_64::r14},
        {"r15", Travex::x86_64::r15}};
    return names;
}

// Registers and memory with values known from their identity and address.
class KnownValues : public Travex::ProcessReader {
public:
    // Registers that differ in the low 24 bits of their identity get values at least 0x1000 apart,
    // so a wrong base register is not masked by a small offset. Low bits of 7 give 0x7ff000007000.
    static MachRegisterVal reg(MachRegister r) {
        return 0x7ff000000000UL + (static_cast<MachRegisterVal>(r.val() & 0xffffff) << 12);
    }
    // The value depends on the address, so a read from the wrong stack slot shows: 8 bytes too
    // high changes the result by 24. Address 0x10 gives 0x30 + 0x1111 = 0x1141.
    static std::uint64_t word(Address a) { return a * 3 + 0x1111; }

    bool start() override { return true; }
    bool isAsync() override { return false; }
    bool done() override { return true; }
    bool ReadMem(Address addr, void *buffer, unsigned size) override {
        std::uint64_t w = word(addr);
        // Copies no more than the 8 bytes of w. A larger request still gets its first 8 bytes
        // filled, but the answer is false.
        std::memcpy(buffer, &w, size < 8 ? size : 8);
        return size <= 8;
    }
    bool GetReg(const MachRegister &r, MachRegisterVal &value) override {
        value = reg(r);
        return true;
    }
};

// One set of test parameters. Member pointers name a path inside a fixture without needing the
// fixture, so the case table can be set up before any program is built. Where file and rowsFrom
// differ, the query on the first must agree with the frame section held in the second.
struct FrameCase {
    const char *what;
    const char *opt;
    std::string DebugLinkFixture::*file;      // queried
    std::string DebugLinkFixture::*rowsFrom;  // read by readelf
    const char *section;
};

class FrameQueries : public testing::TestWithParam<FrameCase> {};

// At every address of every function that readelf interprets rows for, the caller's stack
// pointer (the frame address) and the return address equal what the row gives.
TEST_P(FrameQueries, AgreeWithReadelfRowsAtEveryAddress) {
    const FrameCase &c = GetParam();
    const DebugLinkFixture &f = fixture(c.opt);
    ASSERT_TRUE(f.ok);
    Object obj = objectFor(f.*c.file);
    ASSERT_TRUE(obj.hasFrameDebugInfo());
    std::vector<TestSupport::FrameEntry> entries = TestSupport::readelfFrames(f.*c.rowsFrom, c.section);
    KnownValues reader;
    int checked = 0, entriesChecked = 0;
    for (const auto &e : entries) {
        if (e.rows.empty())
            continue;
        ++entriesChecked;
        // The range is half-open: high is the first address past the entry and is not queried.
        for (Address pc = e.low; pc < e.high; ++pc) {
            const TestSupport::FrameRow *row = nullptr;
            // The last row that starts at or below pc wins, which relies on rows in ascending
            // order. With rows at 0x1000, 0x1001 and 0x1004, pc 0x1002 takes the one at 0x1001.
            for (const auto &r : e.rows)
                if (r.loc <= pc)
                    row = &r;
            ASSERT_NE(row, nullptr);
            // Rows given by expressions (the procedure linkage table's) are not compared.
            if (row->cfaIsExpression)
                continue;
            auto reg = x86_64ByName().find(row->cfaReg);
            ASSERT_NE(reg, x86_64ByName().end()) << row->cfaReg;
            MachRegisterVal cfa = 0, ra = 0;
            ASSERT_TRUE(obj.getRegValueAtFrame(pc, Travex::x86_64::rsp, cfa, &reader))
                << std::hex << pc;
            EXPECT_EQ(Symtab::getLastSymtabError(), Travex::DwarfTravex::FE_No_Error);
            // A row reading rsp+16 expects the made-up value of rsp plus 16.
            MachRegisterVal expectedCfa = KnownValues::reg(reg->second) + row->cfaOffset;
            ASSERT_EQ(cfa, expectedCfa) << std::hex << pc;
            bool found = obj.getRegValueAtFrame(pc, Travex::x86_64::rip, ra, &reader);
            // A row without a known return address must make the lookup answer false, so both
            // outcomes are checked.
            ASSERT_EQ(found, row->raKnown) << std::hex << pc;
            if (found) {
                // The return address is loaded from memory at the frame address plus the row's
                // offset. With offset -8 and frame address C, the expected value is (C - 8) * 3 +
                // 0x1111.
                EXPECT_EQ(ra, KnownValues::word(expectedCfa + row->raOffset)) << std::hex << pc;
            }
            ++checked;
        }
    }
    // Without these minimums the test would pass when readelf yields no entries or when expression
    // rows cause everything to be skipped.
    EXPECT_GE(entriesChecked, 3); // at least leaf, mid and main
    EXPECT_GT(checked, 50);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FrameQueries,
    testing::Values(
        FrameCase{"own_eh_frame_O0", "-O0", &DebugLinkFixture::plain, &DebugLinkFixture::plain,
                  ".eh_frame"},
        FrameCase{"own_eh_frame_O2", "-O2", &DebugLinkFixture::plain, &DebugLinkFixture::plain,
                  ".eh_frame"},
        FrameCase{"stripped_eh_frame_O2", "-O2", &DebugLinkFixture::split,
                  &DebugLinkFixture::split, ".eh_frame"},
        FrameCase{"debug_file_debug_frame_O0", "-O0", &DebugLinkFixture::noUnwind,
                  &DebugLinkFixture::noUnwindDebug, ".debug_frame"},
        FrameCase{"debug_file_debug_frame_O2", "-O2", &DebugLinkFixture::noUnwind,
                  &DebugLinkFixture::noUnwindDebug, ".debug_frame"}),
    [](const testing::TestParamInfo<FrameCase> &info) { return std::string(info.param.what); });

TEST(FrameQueriesFailures, NoFrameParserAnswersFalseWithTheStartingCode) {
    const DebugLinkFixture &f = fixture("-O0");
    ASSERT_TRUE(f.ok);
    Object obj = objectFor(f.linkNoDwarf);
    KnownValues reader;
    // The second round checks that asking again gives the same answer. Clearing the error after
    // hasFrameDebugInfo means the 19 has to come from the lookup itself, and v must keep its 77 on
    // failure.
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(obj.hasFrameDebugInfo());
        Symtab::setSymtabError(0);
        MachRegisterVal v = 77;
        EXPECT_FALSE(obj.getRegValueAtFrame(0x401000, Travex::x86_64::rsp, v, &reader));
        EXPECT_EQ(Symtab::getLastSymtabError(), 19);
        EXPECT_EQ(v, 77u);
    }
}

TEST(FrameQueriesFailures, AddressWithoutAnEntryRecordsWhy) {
    const DebugLinkFixture &f = fixture("-O0");
    ASSERT_TRUE(f.ok);
    Object obj = objectFor(f.plain);
    KnownValues reader;
    MachRegisterVal v = 0;
    // Relies on no frame entry of the program covering address 0x10.
    EXPECT_FALSE(obj.getRegValueAtFrame(0x10, Travex::x86_64::rsp, v, &reader));
    EXPECT_EQ(Symtab::getLastSymtabError(), Travex::DwarfTravex::FE_No_Frame_Entry);
}

TEST(ParseDwarfTypesDeathTest, IsNotSupported) {
    Object obj(nullptr);
    // The pattern is the text glibc's assert prints, so this needs a build in which NDEBUG has not
    // removed assertions.
    EXPECT_DEATH(obj.parseDwarfTypes(nullptr), "Assertion `0' failed");
}

TEST(ConvertCharToString, CopiesTextAndNullIsEmpty) {
    // Constructing a std::string directly from a null pointer is undefined, so null needs its own
    // case.
    EXPECT_EQ(Object::convertCharToString(nullptr), "");
    EXPECT_EQ(Object::convertCharToString(""), "");
    EXPECT_EQ(Object::convertCharToString("frame"), "frame");
}

// A stopped child's registers and memory, read with ptrace.
class TracedChild : public Travex::ProcessReader {
public:
    TracedChild(pid_t pid, const user_regs_struct &regs) : pid_(pid), regs_(regs) {}
    bool start() override { return true; }
    bool isAsync() override { return false; }
    bool done() override { return true; }
    bool ReadMem(Address addr, void *buffer, unsigned size) override {
        // Reads a word at a time and trims the last copy: a size of 12 takes two reads and copies
        // 8, then 4 bytes.
        for (unsigned done = 0; done < size; done += sizeof(long)) {
            // PTRACE_PEEKDATA returns the word itself, so -1 may be real data. Clearing errno
            // first is what tells that apart from a failure.
            errno = 0;
            long w = ptrace(PTRACE_PEEKDATA, pid_, addr + done, nullptr);
            if (errno != 0)
                return false;
            std::memcpy(static_cast<char *>(buffer) + done, &w,
                        size - done < sizeof(long) ? size - done : sizeof(long));
        }
        return true;
    }
    bool GetReg(const MachRegister &r, MachRegisterVal &value) override {
        namespace R = Travex::x86_64;
        const std::map<MachRegister, unsigned long long> regs = {
            {R::rax, regs_.rax}, {R::rbx, regs_.rbx}, {R::rcx, regs_.rcx}, {R::rdx, regs_.rdx},
            {R::rsi, regs_.rsi}, {R::rdi, regs_.rdi}, {R::rbp, regs_.rbp}, {R::rsp, regs_.rsp},
            {R::r8, regs_.r8},   {R::r9, regs_.r9},   {R::r10, regs_.r10}, {R::r11, regs_.r11},
            {R::r12, regs_.r12}, {R::r13, regs_.r13}, {R::r14, regs_.r14}, {R::r15, regs_.r15},
            {R::rip, regs_.rip}};
        auto found = regs.find(r);
        if (found == regs.end())
            return false;
        value = found->second;
        return true;
    }

private:
    pid_t pid_;
    user_regs_struct regs_;
};

// The return address at a stopped child's program counter equals the caller frame's that gdb
// finds. The test detaches first: a process has one tracer, and the child stays stopped.
TEST(FrameQueriesLive, ReturnAddressAgreesWithGdb) {
    for (const char *opt : {"-O0", "-O2"}) {
        const DebugLinkFixture &f = fixture(opt);
        ASSERT_TRUE(f.ok);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(f.plain.c_str(), f.plain.c_str(), static_cast<char *>(nullptr));
            // If exec fails, the child must leave at once, or it would carry on running the tests
            // as a second process.
            _exit(127);
        }
        // The destructor also runs when an ASSERT or a skip returns early, so the child is killed
        // and reaped on those paths too. SIGKILL works on a stopped process.
        struct Reaper {
            pid_t pid;
            ~Reaper() {
                kill(pid, SIGKILL);
                int status;
                waitpid(pid, &status, 0);
            }
        } reaper{pid};
        usleep(200 * 1000); // into the spin in leaf
        if (ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0)
            GTEST_SKIP() << "ptrace refused: " << std::strerror(errno);
        int status = 0;
        // Attaching only requests the stop. Registers can be read once waitpid has reported it.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSTOPPED(status));
        user_regs_struct regs;
        ASSERT_EQ(ptrace(PTRACE_GETREGS, pid, nullptr, &regs), 0);
        TracedChild child(pid, regs);
        Object obj = objectFor(f.plain);
        MachRegisterVal ra = 0;
        // The run-time rip is passed unchanged, so the program must be loaded at the addresses its
        // file states.
        ASSERT_TRUE(obj.getRegValueAtFrame(regs.rip, Travex::x86_64::rip, ra, &child))
            << std::hex << regs.rip;
        // The SIGSTOP is delivered on detaching, so gdb finds the child at the same rip that was
        // looked up above.
        ASSERT_EQ(ptrace(PTRACE_DETACH, pid, nullptr, SIGSTOP), 0);

        std::string out = TestSupport::runTool(
            {"gdb", "-nx", "-batch", "-p", std::to_string(pid), "-ex", "info frame"});
        // The matches point into out, which must stay alive and unchanged while m is used.
        std::smatch m;
        if (!std::regex_search(out, m, std::regex(R"(saved rip = (0x[0-9a-f]+))")))
            GTEST_SKIP() << "gdb could not attach: " << out;
        EXPECT_EQ(ra, std::stoull(m[1], nullptr, 16)) << opt << "\n" << out;
        // Confirms that the sleep was long enough for the stop to fall in the spin and not in
        // start-up code.
        EXPECT_NE(out.find("leaf"), std::string::npos) << out;
    }
}

} // namespace
