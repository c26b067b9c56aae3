// The code-location targets under the test-only controller, in both variants, with and without
// workers: software breakpoints stepped over with every thread stopped, and single steps
// through a chain of functions. Every scenario has one perturbation of the controller's part
// that the target must catch, with its text and 255.
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ControllerSocket.h"
#include "ElfSymbols.h"
#include "LinkedRun.h"
#include "Records.h"
#include "TargetRun.h"
#include "TracedTarget.h"

using namespace TargetControl;

namespace {

struct Programs {
    const char *name;
    const char *breakpoint, *singlestep, *irpc, *tls, *hw;
};

const Programs variants[] = {
    {"a", BREAKPOINT_TARGET_A, SINGLESTEP_TARGET_A, IRPC_TARGET_A, TLS_TARGET_A, HW_BREAKPOINT_TARGET_A},
    {"b", BREAKPOINT_TARGET_B, SINGLESTEP_TARGET_B, IRPC_TARGET_B, TLS_TARGET_B, HW_BREAKPOINT_TARGET_B},
};

long syscallOf(pid_t pid, pid_t tid) {
    std::string text = readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
    return text.empty() || !isdigit(static_cast<unsigned char>(text[0])) ? -1 : std::stol(text);
}

void PrintTo(const Programs &programs, std::ostream *os) { *os << "variant " << programs.name; }

// One run of a code-location program, started traced, linked up and shaken hands with.
struct CodeRun : LinkedRun {
    CodeRun(const char *path, const char *test, int workers,
            const std::function<void(const std::string &)> &prepare = {})
        : LinkedRun(path) {
        TracedTarget::Options options;
        options.cwd = dir.path();
        if (prepare)
            prepare(dir.path());
        EXPECT_TRUE(target.launch(path, {"code-target", "-run", test, "-mt", std::to_string(workers)}, options))
            << target.error();
        release();
        EXPECT_TRUE(socket.accept(20, target.pid()) && socket.receivePid(10) &&
                    socket.sendCode(handshakeCode))
            << socket.error();
    }

    /** The next @p count send_addr records' addresses. */
    std::vector<uint64_t> addresses(int count) {
        std::vector<uint64_t> got;
        for (int i = 0; i < count; ++i) {
            SendAddr addr{};
            if (!socket.receive(&addr, sizeof addr, 20) || addr.code != sendAddrCode)
                break;
            got.push_back(addr.addr);
        }
        return got;
    }
};

class CodeLocation : public ::testing::TestWithParam<Programs> {
protected:
    void SetUp() override {
        std::string refused = TracedTarget::ptraceRefusal();
        if (!refused.empty())
            GTEST_SKIP() << "ptrace is refused here: " << refused;
    }
};

const char *const bpNames[] = {"bp0", "bp1", "bp2", "bp3"};

// The four addresses are the functions' symbols; stepped over with the world stopped, every
// running thread hits each function sixteen times and the target's own per-thread counts agree.
TEST_P(CodeLocation, BreakpointHitsEveryFunctionSixteenTimesPerThread) {
    for (int workers : {0, 4, 64}) {
        SCOPED_TRACE("-mt " + std::to_string(workers));
        CodeRun run(GetParam().breakpoint, "kt_breakpoint", workers);
        std::vector<uint64_t> bps = run.addresses(4);
        ASSERT_EQ(bps.size(), 4u) << run.socket.error();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(bps[i], run.symbols.address(bpNames[i])) << bpNames[i];
            ASSERT_TRUE(run.target.addBreakpoint(bps[i])) << run.target.error();
        }
        ASSERT_TRUE(run.socket.sendCode(synclocCode));
        run.finish();
        EXPECT_EQ(exitText(run.status), "exit 0") << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.resume, "kt_breakpoint\n1\n");
        const int threads = workers == 0 ? 1 : workers;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(run.target.hits(bps[i]), 16 * threads) << bpNames[i];
    }
}

// One bp0 hit made to return at once instead of being stepped over: that thread's count
// falls short by one.
TEST_P(CodeLocation, BreakpointSkippedBodyFails) {
    for (int workers : {0, 4, 64}) {
        SCOPED_TRACE("-mt " + std::to_string(workers));
        CodeRun run(GetParam().breakpoint, "kt_breakpoint", workers);
        std::vector<uint64_t> bps = run.addresses(4);
        ASSERT_EQ(bps.size(), 4u) << run.socket.error();
        ASSERT_TRUE(run.target.addBreakpoint(bps[0])) << run.target.error();
        run.target.holdAtBreakpoints(true);
        ASSERT_TRUE(run.socket.sendCode(synclocCode));
        pid_t tid = run.nextHeld();
        ASSERT_NE(tid, 0);
        run.target.holdAtBreakpoints(false);
        ASSERT_TRUE(run.target.returnFromBreakpoint(tid)) << run.target.error();
        for (const auto &held : run.target.heldAtBreakpoints())
            run.target.continueThread(held.first);
        run.target.continueThread(tid);
        run.finish();
        EXPECT_EQ(exitText(run.status), "exit 255");
        EXPECT_EQ(run.err, "bp0 does not have enough executions\n");
        EXPECT_EQ(run.resume, "kt_breakpoint\n0\n");
        EXPECT_EQ(run.target.hits(bps[0]), 16 * (workers == 0 ? 1 : workers));
    }
}

// Steps one held thread from the breakpoint at run_all_funcs until it returns, noting every
// chain function it enters; @p during runs before the first step.
std::vector<int> stepThrough(CodeRun &run, pid_t tid, const std::vector<uint64_t> &funcs,
                             const std::function<void()> &during = {}) {
    std::vector<int> entered;
    user_regs_struct regs;
    uint64_t returnAddress = 0;
    if (!run.target.registers(tid, regs) || !run.target.read(regs.rsp, &returnAddress, 8))
        return {-1};
    if (during)
        during();
    for (int step = 0; step < 100000; ++step) {
        if (!run.target.singleStep(tid) || !run.target.registers(tid, regs))
            return {-2};
        if (regs.rip == returnAddress)
            return entered;
        for (size_t k = 0; k < funcs.size(); ++k)
            if (regs.rip == funcs[k])
                entered.push_back(static_cast<int>(k) + 1);
    }
    return {-3};
}

// Each of the n + 1 threads, stopped at run_all_funcs, is stepped through func1 to func5, one
// entry each in order; the chain's sum stays 105 and the target passes.
TEST_P(CodeLocation, SingleStepThroughTheChain) {
    for (bool poke : {false, true})
        for (int workers : {0, 4}) {
            SCOPED_TRACE(std::string(poke ? "global poked " : "") + "-mt " + std::to_string(workers));
            CodeRun run(GetParam().singlestep, "kt_singlestep", workers);
            std::vector<uint64_t> addrs = run.addresses(6);
            ASSERT_EQ(addrs.size(), 6u) << run.socket.error();
            EXPECT_EQ(addrs[0], run.symbols.address("run_all_funcs"));
            std::vector<uint64_t> funcs(addrs.begin() + 1, addrs.end());
            for (int k = 0; k < 5; ++k)
                EXPECT_EQ(funcs[k], run.symbols.address("func" + std::to_string(k + 1)));
            ASSERT_TRUE(run.target.addBreakpoint(addrs[0]));
            run.target.holdAtBreakpoints(true);
            ASSERT_TRUE(run.socket.sendCode(synclocCode));
            for (int t = 0; t <= workers; ++t) {
                pid_t tid = run.nextHeld();
                ASSERT_NE(tid, 0) << "thread " << t;
                auto pokeGlobal = [&] {
                    int four = 4;
                    EXPECT_TRUE(run.target.write(run.symbols.address("global"), &four, sizeof four));
                };
                std::vector<int> entered = stepThrough(run, tid, funcs,
                    poke && t == 0 ? std::function<void()>(pokeGlobal) : std::function<void()>());
                EXPECT_EQ(entered, (std::vector<int>{1, 2, 3, 4, 5})) << "thread " << t;
                ASSERT_TRUE(run.target.continueThread(tid));
            }
            uint32_t code = 0;
            EXPECT_TRUE(run.socket.receive(&code, sizeof code, 20)) << run.socket.error();
            EXPECT_EQ(code, synclocCode);
            run.finish();
            EXPECT_EQ(run.target.hits(addrs[0]), workers + 1);
            if (!poke) {
                EXPECT_EQ(exitText(run.status), "exit 0") << run.err;
                EXPECT_EQ(run.err, "");
                EXPECT_EQ(run.resume, "kt_singlestep\n1\n");
            } else {
                EXPECT_EQ(exitText(run.status), "exit 255");
                std::string expected;
                for (int t = 0; t <= workers; ++t)
                    expected += "Computation failed\n";
                EXPECT_EQ(run.err, expected);
                EXPECT_EQ(run.resume, "kt_singlestep\n0\n");
            }
        }
}

// An inferior call of irpc_calltarg on every thread, each blocked in a system call (the main
// thread in its receive, the workers on the start lock), returns 4 and counts once; the
// interrupted calls restart, so the target still receives its syncloc and passes. A wrong code
// in place of the syncloc fails the test with its text.
TEST_P(CodeLocation, InferiorCallsOnEveryThread) {
    for (bool wrongCode : {false, true})
        for (int workers : {0, 4}) {
            SCOPED_TRACE(std::string(wrongCode ? "wrong code " : "") + "-mt " + std::to_string(workers));
            CodeRun run(GetParam().irpc, "kt_irpc", workers);
            std::vector<uint64_t> addrs = run.addresses(4);
            ASSERT_EQ(addrs.size(), 4u) << run.socket.error();
            const uint64_t target = run.symbols.address("irpc_calltarg");
            EXPECT_EQ(addrs[0], target);
            EXPECT_EQ(addrs[1], target);
            EXPECT_EQ(addrs[2], run.symbols.address("val"));
            EXPECT_EQ(addrs[3], run.symbols.address("busywait"));
            const pid_t pid = run.target.pid();
            std::vector<pid_t> tids = run.target.threads();
            ASSERT_EQ(tids.size(), static_cast<size_t>(workers + 1));
            auto blocked = [&](pid_t tid) {
                long call = syscallOf(pid, tid);
                return tid == pid ? call == SYS_recvfrom || call == SYS_pselect6 : call == SYS_futex;
            };
            for (pid_t tid : tids) {
                for (int i = 0; i < 2000 && !blocked(tid); ++i) {
                    run.target.pump();
                    usleep(1000);
                }
                EXPECT_TRUE(blocked(tid)) << tid << " in " << syscallOf(pid, tid);
                uint64_t result = 0;
                ASSERT_TRUE(run.target.stopThread(tid)) << run.target.error();
                ASSERT_TRUE(run.target.call(tid, target, 0, run.symbols.address("_start"), result))
                    << run.target.error();
                EXPECT_EQ(result, 4u);
                ASSERT_TRUE(run.target.continueThread(tid));
            }
            uint32_t val = 0;
            ASSERT_TRUE(run.target.read(addrs[2], &val, sizeof val));
            EXPECT_EQ(val, static_cast<uint32_t>(workers + 1));
            ASSERT_TRUE(run.socket.sendCode(wrongCode ? handshakeCode : synclocCode));
            run.finish();
            EXPECT_EQ(exitText(run.status), wrongCode ? "exit 255" : "exit 0") << run.err;
            EXPECT_EQ(run.err, wrongCode ? "Recieved unexpected sync message\n" : "");
            EXPECT_EQ(run.resume, wrongCode ? "kt_irpc\n0\n" : "kt_irpc\n1\n");
        }
}

// What the controller saw of the thread-locals at the breakpoint stops.
struct TlsOutcome {
    int hits = 0;
    int wrong = 0;        // stops where a read value was not the pass's
    std::string problem;
};

// At each breakpoint_func stop of thread t in pass i the controller reads tls_write_char
// 64 + i, tls_read_int i and tls_read_long -i at the addresses the TLS formula gives for that
// thread, and writes 64 + i + 1; @p skipWrite leaves out the write at the first stop.
TlsOutcome runTls(CodeRun &run, int threads, bool skipWrite) {
    TlsOutcome o;
    std::vector<uint64_t> addrs = run.addresses(1);
    if (addrs.size() != 1 || addrs[0] != run.symbols.address("breakpoint_func"))
        return o.problem = "breakpoint_func address", o;
    if (!run.target.addBreakpoint(addrs[0]))
        return o.problem = run.target.error(), o;
    run.target.holdAtBreakpoints(true);
    if (!run.socket.sendCode(synclocCode))
        return o.problem = "syncloc", o;
    std::map<pid_t, int> passes;
    for (; o.hits < 8 * threads; ++o.hits) {
        pid_t tid = run.nextHeld();
        if (tid == 0)
            return o.problem = "no stop after " + std::to_string(o.hits), o;
        user_regs_struct regs;
        if (!run.target.registers(tid, regs))
            return o.problem = "registers", o;
        const int i = passes[tid]++;
        uint8_t c = 0;
        int32_t readInt = 0;
        int64_t readLong = 0;
        run.target.read(run.symbols.tlsAddress("tls_write_char", regs.fs_base), &c, 1);
        run.target.read(run.symbols.tlsAddress("tls_read_int", regs.fs_base), &readInt, 4);
        run.target.read(run.symbols.tlsAddress("tls_read_long", regs.fs_base), &readLong, 8);
        if (c != 64 + i || readInt != i || readLong != -i)
            ++o.wrong;
        uint8_t next = static_cast<uint8_t>(64 + i + 1);
        if (!(skipWrite && o.hits == 0) &&
            !run.target.write(run.symbols.tlsAddress("tls_write_char", regs.fs_base), &next, 1))
            return o.problem = "write", o;
        if (!run.target.continueThread(tid))
            return o.problem = run.target.error(), o;
    }
    for (const auto &entry : passes)
        if (entry.second != 8)
            o.problem = "a thread stopped " + std::to_string(entry.second) + " times";
    return o;
}

TEST_P(CodeLocation, ThreadLocalsAtEachStop) {
    for (bool skipWrite : {false, true})
        for (int workers : {0, 4}) {
            SCOPED_TRACE(std::string(skipWrite ? "one write skipped " : "") + "-mt " + std::to_string(workers));
            CodeRun run(GetParam().tls, "kt_tls", workers);
            TlsOutcome o = runTls(run, workers + 1, skipWrite);
            ASSERT_EQ(o.problem, "");
            run.finish();
            EXPECT_EQ(run.target.hits(run.symbols.address("breakpoint_func")), 8 * (workers + 1));
            if (!skipWrite) {
                EXPECT_EQ(o.wrong, 0);
                EXPECT_EQ(exitText(run.status), "exit 0") << run.err;
                EXPECT_EQ(run.err, "");
                EXPECT_EQ(run.resume, "kt_tls\n1\n");
            } else {
                // The thread's next stop shows the old value too.
                EXPECT_EQ(o.wrong, 1);
                EXPECT_EQ(exitText(run.status), "exit 255");
                EXPECT_EQ(run.err, "Executable TLS was not the expected value. expected 65 was 64\n");
                EXPECT_EQ(run.resume, "kt_tls\n0\n");
            }
        }
}

// Linked dynamically the target loads ./libtestA.so and checks the library's thread-locals as
// well; the controller writes only the program's, so the library's check fails from pass 1. A
// library that is not there, or one without the two functions (library B under A's name), is
// never called: its text, and the run fails.
TEST(CodeLocationDynamic, LibraryThreadLocalsAreCheckedToo) {
    std::string refused = TracedTarget::ptraceRefusal();
    if (!refused.empty())
        GTEST_SKIP() << "ptrace is refused here: " << refused;
    const struct {
        const char *name;
        const char *library; // copied in as ./libtestA.so; null: none
        bool checked;        // the library's functions are found and called
    } cases[] = {{"library A beside the program", LIBTESTA, true}, {"no library", nullptr, false},
                 {"library B in its place", LIBTESTB, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CodeRun run(TLS_DYNAMIC_TARGET, "kt_tls", 0, [&](const std::string &dir) {
            if (c.library) {
                ASSERT_EQ(std::system(("cp '" + std::string(c.library) + "' '" + dir + "/libtestA.so'").c_str()), 0);
            }
        });
        TlsOutcome o = runTls(run, 1, false);
        ASSERT_EQ(o.problem, "");
        EXPECT_EQ(o.wrong, 0);
        run.finish();
        EXPECT_EQ(exitText(run.status), "exit 255");
        EXPECT_EQ(run.resume, "kt_tls\n0\n");
        if (c.checked) {
            EXPECT_EQ(run.err.rfind("Library TLS was not the expected value\n", 0), 0u) << run.err;
        } else {
            EXPECT_EQ(run.err, "Could not find symbols in library\n");
        }
    }
}

// One debug-register watch of a phase: kind 0 execute, 1 write, 3 read-write. Execute watches
// keep slot 3 and data watches slot 0: the kernel refuses to turn a slot's watch from data to
// execution (EINVAL), so no slot changes class.
struct Watch { int slot, kind, length, perThread; };
struct Phase { const char *symbol; std::vector<Watch> watches; };

// Per thread, eight repetitions of each phase's accesses: a read-modify-write of a volatile is a
// load and a store (16); in phase 5 the copy runs eight times and its first word is read and
// written eight times each; phase 7 writes once and reads once per round, and only the write
// is watched.
const Phase hwPhases[] = {
    {"rw_bp", {{0, 3, 4, 16}}},
    {"r_bp", {{0, 3, 4, 8}}},
    {"w_bp", {{0, 1, 4, 8}}},
    {"x_bp", {{3, 0, 1, 8}}},
    {"rwx_bp", {{3, 0, 1, 8}, {0, 3, 4, 16}}},
    {"r2_bp", {{0, 3, 8, 8}}},
    {"w2_bp", {{0, 1, 8, 8}}},
    {"x2_bp", {{3, 0, 1, 8}}},
};

// The DR7 bits of one slot: its local enable, kind and length code.
uint64_t dr7Of(int slot, const Watch &w) {
    uint64_t lengthCode = w.length == 1 ? 0 : w.length == 2 ? 1 : w.length == 8 ? 2 : 3;
    return (1ull << (2 * slot)) | (static_cast<uint64_t>(w.kind) << (16 + 4 * slot)) |
           (lengthCode << (18 + 4 * slot));
}

struct HwOutcome {
    std::vector<std::vector<int>> hits; // per phase, per slot
    std::string problem;
};

// Runs the phases: before each every thread stopped and watched as the phase says (checked in
// DR7 of every thread), then the syncloc, then the target's syncloc back. @p wrongAt answers
// that phase with the handshake code instead and stops there; @p r2Length4 watches only four
// bytes of r2_bp, which the target's reads at offset 7 miss.
HwOutcome runHw(CodeRun &run, int wrongAt, bool r2Length4) {
    HwOutcome o;
    std::vector<uint64_t> addrs = run.addresses(8);
    if (addrs.size() != 8)
        return o.problem = "addresses: " + run.socket.error(), o;
    for (int p = 0; p < 8; ++p)
        if (addrs[p] != run.symbols.address(hwPhases[p].symbol))
            return o.problem = std::string("address of ") + hwPhases[p].symbol, o;
    // The copy runs from data: every page that rwx_bp spans was made executable, not only the
    // one that holds its start (in these builds the array crosses a page end).
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    for (uint64_t at = addrs[4] & ~(page - 1); at < addrs[4] + 2048; at += page)
        if (TracedTarget::mappingOf(run.target.pid(), at).permissions.compare(0, 3, "rwx") != 0)
            return o.problem = "the page at " + std::to_string(at) + " of rwx_bp is not rwx", o;
    for (int p = 0; p < 8; ++p) {
        std::vector<Watch> watches = hwPhases[p].watches;
        if (p == 5 && r2Length4)
            watches[0].length = 4;
        if (!run.target.stopAll())
            return o.problem = run.target.error(), o;
        // The old watches go first: the kernel checks a new address against an enabled slot.
        // A disabled slot keeps its kind and length bits; only its enable bits are checked.
        uint64_t expected = 0, checked = 0xff;
        for (int slot = 0; slot < 4; ++slot)
            if (!run.target.clearWatchpoint(slot))
                return o.problem = run.target.error(), o;
        for (const Watch &w : watches) {
            if (!run.target.setWatchpoint(w.slot, addrs[p], w.kind, w.length))
                return o.problem = "phase " + std::to_string(p + 1) + ": " + run.target.error(), o;
            expected |= dr7Of(w.slot, w);
            checked |= 0xfull << (16 + 4 * w.slot);
        }
        for (pid_t tid : run.target.threads())
            if ((run.target.debugControl(tid) & checked) != expected)
                return o.problem = "DR7 of " + std::to_string(tid) + " in phase " + std::to_string(p + 1) + ": " + std::to_string(run.target.debugControl(tid)) + " expected " + std::to_string(expected), o;
        std::vector<int> before;
        for (int slot = 0; slot < 4; ++slot)
            before.push_back(run.target.watchHits(slot));
        if (!run.target.continueAll())
            return o.problem = run.target.error(), o;
        if (p == wrongAt) {
            run.socket.sendCode(handshakeCode);
            return o;
        }
        uint32_t code = 0;
        if (!run.socket.sendCode(synclocCode) || !run.socket.receive(&code, sizeof code, 20) ||
            code != synclocCode)
            return o.problem = "phase " + std::to_string(p + 1) + " sync: " + run.socket.error(), o;
        std::vector<int> hits;
        for (const Watch &w : watches)
            hits.push_back(run.target.watchHits(w.slot) - before[w.slot]);
        o.hits.push_back(hits);
    }
    return o;
}

// The 64-bit register that an AT&T register operand writes: %eax, %r12d and the like
// widen to %rax, %r12.
std::string widest(std::string reg) {
    if (reg.size() == 4 && reg[1] == 'e')
        reg[1] = 'r';
    else if (reg.size() > 3 && reg[1] == 'r' && isdigit(static_cast<unsigned char>(reg[2])) &&
             !isdigit(static_cast<unsigned char>(reg.back())))
        reg.pop_back();
    return reg;
}

// The instructions of the target's thread function that touch [address, address + length) in
// objdump's @p disassembly, each with whether it stores; in this syntax the destination is the
// last operand. A rip-relative operand names its address in objdump's comment; an operand
// through a register counts when a lea in the function put a named address in that register
// and nothing wrote the register since. For an execute watch (kind 0), the calls of
// @p address, direct or through such a register. Address-of (lea) touches nothing.
int objdumpAccesses(const std::string &disassembly, uint64_t address, int length, int kind) {
    std::istringstream lines(disassembly);
    std::string line;
    bool inWorker = false;
    int count = 0;
    std::map<std::string, uint64_t> pointers; // register -> the address a lea put there
    auto inside = [&](uint64_t touched) {
        return touched >= address && touched < address + static_cast<uint64_t>(length);
    };
    while (std::getline(lines, line)) {
        if (line.find(">:") != std::string::npos) {
            inWorker = line.find("hw_worker") != std::string::npos;
            pointers.clear();
            continue;
        }
        size_t tab = line.find('\t');
        if (!inWorker || tab == std::string::npos)
            continue;
        std::string text = line.substr(tab + 1);
        std::string mnemonic = text.substr(0, text.find(' '));
        size_t hash = text.find("# ");
        std::string operands = text.substr(mnemonic.size(), hash == std::string::npos ? std::string::npos : hash - mnemonic.size());
        operands.erase(0, operands.find_first_not_of(' '));
        operands.erase(operands.find_last_not_of(' ') + 1);
        std::string last = operands.substr(operands.rfind(',') == std::string::npos ? 0 : operands.rfind(',') + 1);
        if (mnemonic == "lea") {
            if (hash != std::string::npos)
                pointers[widest(last)] = std::strtoull(text.c_str() + hash + 2, nullptr, 16);
            else
                pointers.erase(widest(last));
            continue;
        }
        // The memory operand through a register that holds a known address, as that address.
        uint64_t viaRegister = 0;
        bool throughPointer = false;
        size_t open = operands.find("(%");
        if (open != std::string::npos && operands.compare(open, 6, "(%rip)") != 0) {
            size_t close = operands.find(')', open);
            std::string reg = operands.substr(open + 1, close - open - 1);
            auto known = pointers.find(reg);
            if (known != pointers.end() && reg.find(',') == std::string::npos) {
                size_t from = operands.rfind(',', open);
                from = from == std::string::npos ? 0 : from + 1;
                viaRegister = known->second + std::strtoll(operands.c_str() + from, nullptr, 16);
                throughPointer = true;
            }
        }
        if (kind == 0) {
            if (mnemonic.rfind("call", 0) == 0 &&
                (operands[0] == '*' ? pointers.count(operands.substr(1)) && pointers[operands.substr(1)] == address
                                    : std::strtoull(operands.c_str(), nullptr, 16) == address))
                ++count;
        } else if (hash != std::string::npos && operands.find("(%rip)") != std::string::npos) {
            bool stores = last.find("(%rip)") != std::string::npos;
            if (inside(std::strtoull(text.c_str() + hash + 2, nullptr, 16)) && (kind == 3 || stores))
                ++count;
        } else if (throughPointer && inside(viaRegister)) {
            bool stores = last.find('(') != std::string::npos;
            if (kind == 3 || stores)
                ++count;
        }
        // A register written here no longer holds the address.
        if (!last.empty() && last[0] == '%' && mnemonic != "push" && mnemonic.rfind("cmp", 0) != 0 &&
            mnemonic.rfind("test", 0) != 0)
            pointers.erase(widest(last));
    }
    return count;
}

// The counts the watches must see are 8 x what objdump lists, in both variants; and the copy of
// x_bp ends at x2_bp, which follows it within the copy's room.
TEST_P(CodeLocation, HardwareTargetAgreesWithObjdump) {
    ElfSymbols symbols(GetParam().hw);
    ASSERT_TRUE(symbols.ok()) << symbols.error();
    uint64_t from = symbols.address("x_bp"), to = symbols.address("x2_bp");
    EXPECT_LT(from, to);
    EXPECT_LE(to - from, 2048u);
    std::string disassembly = runTarget(OBJDUMP, {"objdump", "-d", "--no-show-raw-insn", GetParam().hw}).out;
    // The copy runs elsewhere, so x_bp holds nothing relative to where it lies: no call, no
    // jump out, no rip-relative operand (what instrumentation flags would put there).
    std::istringstream lines(disassembly);
    std::string line;
    bool inCopy = false;
    int copied = 0;
    while (std::getline(lines, line)) {
        if (line.find(">:") != std::string::npos) {
            inCopy = line.find("<x_bp>:") != std::string::npos || line.find("<_Z4x_bpv>:") != std::string::npos;
            continue;
        }
        if (!inCopy || line.find('\t') == std::string::npos)
            continue;
        ++copied;
        EXPECT_TRUE(line.find("call") == std::string::npos && line.find("jmp") == std::string::npos &&
                    line.find("(%rip)") == std::string::npos)
            << line;
    }
    EXPECT_GT(copied, 0);
    for (size_t p = 0; p < std::size(hwPhases); ++p) {
        uint64_t address = symbols.address(hwPhases[p].symbol);
        for (const Watch &w : hwPhases[p].watches)
            EXPECT_EQ(8 * objdumpAccesses(disassembly, address, w.length, w.kind), w.perThread)
                << hwPhases[p].symbol << " watched by kind " << w.kind;
        if (p == 5) {
            EXPECT_EQ(objdumpAccesses(disassembly, address, 4, 3), 0) << "the first four bytes of r2_bp";
        }
    }
}

// Every phase watched as it asks: each thread's accesses are counted, eight rounds of each; a
// watch of only the first four bytes of r2_bp misses the reads of its last byte.
TEST_P(CodeLocation, HardwareWatchesCountEveryAccess) {
    std::string refused = TracedTarget::debugRegisterRefusal();
    if (!refused.empty())
        GTEST_SKIP() << "debug registers are refused here: " << refused;
    for (int workers : {0, 4})
        for (bool r2Length4 : {false, true}) {
            SCOPED_TRACE("-mt " + std::to_string(workers) + (r2Length4 ? ", r2_bp watched by 4 bytes" : ""));
            CodeRun run(GetParam().hw, "kt_hw_breakpoint", workers);
            HwOutcome o = runHw(run, -1, r2Length4);
            ASSERT_EQ(o.problem, "");
            ASSERT_EQ(o.hits.size(), 8u);
            for (int p = 0; p < 8; ++p)
                for (size_t w = 0; w < hwPhases[p].watches.size(); ++w) {
                    int expected = hwPhases[p].watches[w].perThread * (workers + 1);
                    if (p == 5 && r2Length4)
                        expected = 0;
                    EXPECT_EQ(o.hits[p][w], expected) << "phase " << p + 1 << " (" << hwPhases[p].symbol << ")";
                }
            run.finish();
            EXPECT_EQ(exitText(run.status), "exit 0") << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.resume, "kt_hw_breakpoint\n1\n");
        }
}

// A phase answered with another code: the target stops exchanging and fails with its text.
TEST_P(CodeLocation, HardwarePhaseAnsweredWithWrongCodeFails) {
    std::string refused = TracedTarget::debugRegisterRefusal();
    if (!refused.empty())
        GTEST_SKIP() << "debug registers are refused here: " << refused;
    for (int workers : {0, 4}) {
        SCOPED_TRACE("-mt " + std::to_string(workers));
        CodeRun run(GetParam().hw, "kt_hw_breakpoint", workers);
        ASSERT_TRUE(run.target.stopAll() &&
                    run.target.setWatchpoint(0, run.symbols.address("rw_bp"), 3, 4) &&
                    run.target.continueAll())
            << run.target.error();
        HwOutcome o = runHw(run, 2, false);
        ASSERT_EQ(o.problem, "");
        run.finish();
        EXPECT_EQ(exitText(run.status), "exit 255");
        EXPECT_EQ(run.err, "Received unexpected non-sync message\n");
        EXPECT_EQ(run.resume, "kt_hw_breakpoint\n0\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, CodeLocation, ::testing::ValuesIn(variants),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
