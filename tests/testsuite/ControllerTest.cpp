// The test-only controller against the link target in both variants: its symbols against nm
// and readelf, then whole runs in create and attach mode, with and without workers, checking
// what the target sends about itself, breakpoint and clone counts, the exit status and the
// resume log; and a run whose workers stay stopped while the main thread goes on.
#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include <sys/syscall.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "ControllerSocket.h"
#include "ElfSymbols.h"
#include "Records.h"
#include "StackWalk.h"
#include "TargetPaths.h"
#include "TargetRun.h"
#include "TracedTarget.h"

using namespace TargetControl;

namespace {

class Controller : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        std::string refused = TracedTarget::ptraceRefusal();
        if (!refused.empty())
            GTEST_SKIP() << "ptrace is refused here: " << refused;
    }
};

// name -> address, from nm's "address type name" lines.
std::map<std::string, uint64_t> nmSymbols(const std::string &path) {
    std::map<std::string, uint64_t> result;
    RunResult r = runTarget(NM, {"nm", path});
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name)
            result[name] = std::stoull(address, nullptr, 16);
    }
    return result;
}

TEST_P(Controller, SymbolsAgreeWithNmAndReadelf) {
    const Variant &v = GetParam();
    ElfSymbols symbols(v.path);
    ASSERT_TRUE(symbols.ok()) << symbols.error();
    auto nm = nmSymbols(v.path);
    bool cxx = std::string(v.name) == "a";
    struct Name {
        const char *plain;
        const char *mangled; // variant a's, for functions
    } names[] = {
        {"link_value", nullptr},       {"MutatorSocket", nullptr}, {"isAttached", nullptr},
        {"link_bp", "_Z7link_bpv"},    {"kt_link_mutatee", "_Z15kt_link_mutateev"},
        {"link_tls", nullptr},         {"ThreadTrampoline", "_Z16ThreadTrampolinePv"},
    };
    for (const Name &n : names) {
        SCOPED_TRACE(n.plain);
        const char *inFile = cxx && n.mangled != nullptr ? n.mangled : n.plain;
        ASSERT_EQ(nm.count(inFile), 1u);
        const ElfSymbol *s = symbols.find(n.plain);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->value, nm[inFile]);
        EXPECT_EQ(s->tls, std::string(n.plain) == "link_tls");
    }
    // The TLS segment as readelf shows it: "TLS off vaddr paddr filesz memsz flags align".
    RunResult r = runTarget(READELF, {"readelf", "-lW", v.path});
    std::istringstream lines(r.out);
    std::string line;
    bool found = false;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string type, off, vaddr, paddr, filesz, memsz, flags, align;
        if (f >> type && type == "TLS" && f >> off >> vaddr >> paddr >> filesz >> memsz >> flags >> align) {
            found = true;
            EXPECT_EQ(symbols.tlsMemSize(), std::stoull(memsz, nullptr, 16));
            EXPECT_EQ(symbols.tlsAlign(), std::stoull(align, nullptr, 16));
        }
    }
    EXPECT_TRUE(found) << r.out;
}

struct Outcome {
    std::string problem;
    int status = -1;
    std::string out, err, resume;
    int hits = 0, clones = 0;
    uint64_t valueSent = 0, valueSymbol = 0, tlsSent = 0, tlsFormula = 0;
    int tlsRead = 0;
    pid_t pid = 0;
    long blockedIn = 0, blockedAfterCall = 0;
    uint64_t callResult = 0;
    int watchHits = 0;
    int forks = 0;
};

struct Scenario {
    bool attach = false;
    int workers = 0;
    bool writeValue = true;
    bool holdWorkers = false; // stop the workers before the handshake, release them one by one
    bool inferiorCall = false; // call link_call in the main thread while it waits in recvfrom
    bool watchValue = false;   // a read-write watch of link_value's 4 bytes on every thread
    bool fork = false;         // the target forks a child that passes the breakpoint
    bool traceForks = false;
};

// The number of the system call thread @p tid is in, or -1.
long syscallOf(pid_t pid, pid_t tid) {
    std::string text = readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
    return text.empty() || !isdigit(static_cast<unsigned char>(text[0])) ? -1 : std::stol(text);
}

// One run of the link target under the controller.
Outcome runLink(const Variant &v, const Scenario &s) {
    Outcome o;
    ScratchDir dir;
    ElfSymbols symbols(v.path);
    ControllerSocket socket;
    TracedTarget target;
    std::vector<std::string> args{"link-target", "-run", "kt_link", "-mt", std::to_string(s.workers)};
    if (s.attach)
        args.insert(args.begin() + 1, {"-attach", "{attach}"});
    if (s.inferiorCall)
        args.insert(args.end(), {"-calls", "1"});
    if (s.fork)
        args.push_back("-fork");
    TracedTarget::Options options;
    options.cwd = dir.path();
    options.traceForks = s.traceForks;
    bool started = s.attach ? target.launchAndAttach(v.path, args, options)
                            : target.launch(v.path, args, options);
    if (!started) {
        o.problem = "start: " + target.error();
        return o;
    }
    o.pid = target.pid();
    std::string info = socket.info();
    uint64_t bp = symbols.address("link_bp");
    int one = 1;
    if (!target.write(symbols.address("MutatorSocket"), info.c_str(), info.size() + 1) ||
        (s.attach && !target.write(symbols.address("isAttached"), &one, sizeof one)) ||
        !target.addBreakpoint(bp)) {
        o.problem = "could not prepare the target";
        return o;
    }
    target.continueAll();
    socket.setIdle([&] { target.pump(); });
    auto fail = [&](const std::string &what) {
        o.problem = what + ": " + socket.error();
        return o;
    };
    if (!socket.accept(20, target.pid()) || !socket.receivePid(10))
        return fail("link");
    std::vector<pid_t> workers;
    if (s.holdWorkers) {
        for (pid_t tid : target.threads())
            if (tid != target.pid()) {
                workers.push_back(tid);
                target.stopThread(tid);
            }
    }
    SendAddr value{}, tls{};
    if (!socket.sendCode(handshakeCode) || !socket.receive(&value, sizeof value, 10) ||
        !socket.receive(&tls, sizeof tls, 10))
        return fail("records");
    if (value.code != sendAddrCode || tls.code != sendAddrCode)
        return fail("record codes");
    o.valueSent = value.addr;
    o.valueSymbol = symbols.address("link_value");
    o.tlsSent = tls.addr;
    // The main thread waits in its receive; stopped for a moment, it shows its thread pointer.
    user_regs_struct regs{};
    if (!target.stopThread(target.pid()) || !target.registers(target.pid(), regs) ||
        !target.continueThread(target.pid()))
        return fail("registers");
    o.tlsFormula = symbols.tlsAddress("link_tls", regs.fs_base);
    if (s.watchValue) {
        if (!target.stopAll() || !target.setWatchpoint(0, value.addr, 3, 4) || !target.continueAll()) {
            o.problem = "watch: " + target.error();
            return o;
        }
    }
    target.read(o.tlsFormula, &o.tlsRead, sizeof o.tlsRead);
    int answer = 42;
    if (s.writeValue && !target.write(value.addr, &answer, sizeof answer))
        return fail("write");
    if (s.inferiorCall) {
        // Half the record: the target's receive waits in recvfrom for the rest.
        uint32_t code = synclocCode;
        if (!socket.send(&code, 2))
            return fail("half a sync");
        for (int i = 0; i < 500 && syscallOf(target.pid(), target.pid()) != SYS_recvfrom; ++i) {
            target.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        o.blockedIn = syscallOf(target.pid(), target.pid());
        uint64_t result = 0;
        if (!target.stopThread(target.pid()) ||
            !target.call(target.pid(), symbols.address("link_call"), 14, symbols.address("_start"), result) ||
            !target.continueThread(target.pid())) {
            o.problem = "call: " + target.error();
            return o;
        }
        o.callResult = result;
        // Where the thread waits next, once it waits again.
        for (int i = 0; i < 1000; ++i) {
            target.pump();
            o.blockedAfterCall = syscallOf(target.pid(), target.pid());
            if (o.blockedAfterCall == SYS_recvfrom || o.blockedAfterCall == SYS_pselect6 ||
                o.blockedAfterCall == SYS_select)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!socket.send(reinterpret_cast<char *>(&code) + 2, 2))
            return fail("rest of the sync");
    } else if (!socket.sendCode(synclocCode)) {
        return fail("sync");
    }
    if (s.holdWorkers) {
        // The main thread reaches its own breakpoint and waits to join the stopped workers;
        // each worker continued alone makes one more hit.
        for (int i = 0; i < 2000 && target.hits(bp) < 1; ++i) {
            target.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        int expectedHits = 1;
        for (pid_t tid : workers) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            target.pump();
            if (target.hits(bp) != expectedHits) {
                o.problem = "hits " + std::to_string(target.hits(bp)) + " before worker " +
                            std::to_string(expectedHits);
                return o;
            }
            target.continueThread(tid);
            ++expectedHits;
            for (int i = 0; i < 2000 && target.hits(bp) < expectedHits; ++i) {
                target.pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    if (!target.waitExit(20, o.status)) {
        o.problem = target.error();
        return o;
    }
    o.hits = target.hits(bp);
    o.clones = target.clones();
    o.watchHits = target.watchHits(0);
    o.forks = target.forks();
    o.out = target.output();
    o.err = target.errors();
    o.resume = readFile(dir.file("mutatee_resumelog"));
    return o;
}

TEST_P(Controller, LinkRuns) {
    const Variant &v = GetParam();
    for (bool attach : {false, true})
        for (int workers : {0, 3}) {
            SCOPED_TRACE(std::string(attach ? "attach" : "create") + " -mt " + std::to_string(workers));
            Scenario s;
            s.attach = attach;
            s.workers = workers;
            Outcome o = runLink(v, s);
            ASSERT_EQ(o.problem, "");
            EXPECT_EQ(exitText(o.status), "exit 0") << o.err;
            EXPECT_EQ(o.resume, "kt_link\n1\n");
            EXPECT_EQ(o.err, "");
            std::string waited = "mutatee " + std::to_string(o.pid) +
                                 ": Waiting for mutator to attach...\n"
                                 "Mutator attached.  Mutatee continuing.\n";
            EXPECT_EQ(o.out, (attach ? waited : "") + "All tests passed.\n");
            EXPECT_EQ(o.hits, workers + 1);
            EXPECT_EQ(o.clones, workers);
            EXPECT_EQ(o.valueSent, o.valueSymbol);
            EXPECT_NE(o.valueSymbol, 0u);
            EXPECT_EQ(o.tlsSent, o.tlsFormula);
            EXPECT_EQ(o.tlsRead, 0x5a);
        }
}

TEST_P(Controller, TargetFailsWhenTheValueIsNotWritten) {
    Scenario s;
    s.writeValue = false;
    s.workers = 2;
    Outcome o = runLink(GetParam(), s);
    ASSERT_EQ(o.problem, "");
    EXPECT_EQ(exitText(o.status), "exit 255");
    EXPECT_EQ(o.err, "The controller did not write the value: 0\n");
    EXPECT_EQ(o.resume, "kt_link\n0\n");
    EXPECT_EQ(o.out, "");
}

TEST_P(Controller, WorkersStayStoppedWhileTheMainThreadRuns) {
    Scenario s;
    s.workers = 3;
    s.holdWorkers = true;
    Outcome o = runLink(GetParam(), s);
    ASSERT_EQ(o.problem, "");
    EXPECT_EQ(exitText(o.status), "exit 0") << o.err;
    EXPECT_EQ(o.hits, 4);
    EXPECT_EQ(o.resume, "kt_link\n1\n");
}

TEST_P(Controller, InferiorCallIntoAThreadBlockedInRecvfrom) {
    for (int workers : {0, 2}) {
        SCOPED_TRACE(workers);
        Scenario s;
        s.workers = workers;
        s.inferiorCall = true;
        Outcome o = runLink(GetParam(), s);
        ASSERT_EQ(o.problem, "");
        // Mostly in recvfrom, waiting for the rest; in select when a stop of ours (which the
        // receive hands back early) came between.
        EXPECT_TRUE(o.blockedIn == SYS_recvfrom || o.blockedIn == SYS_pselect6) << o.blockedIn;
        EXPECT_EQ(o.callResult, 43u);
        // The interrupted receive goes on: restarted, or (with the wait-for-all flag, which
        // hands back what has come when a signal interrupts it) waiting in select for the
        // rest; either way the record arrives whole and the run passes.
        EXPECT_TRUE(o.blockedAfterCall == SYS_recvfrom || o.blockedAfterCall == SYS_pselect6 ||
                    o.blockedAfterCall == SYS_select)
            << o.blockedAfterCall;
        EXPECT_EQ(exitText(o.status), "exit 0") << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.resume, "kt_link\n1\n");
    }
}

TEST_P(Controller, WatchpointOnEveryThread) {
    std::string refused = TracedTarget::debugRegisterRefusal();
    if (!refused.empty())
        GTEST_SKIP() << "debug registers are refused here: " << refused;
    for (int workers : {0, 3}) {
        SCOPED_TRACE(workers);
        Scenario s;
        s.workers = workers;
        s.watchValue = true;
        Outcome o = runLink(GetParam(), s);
        ASSERT_EQ(o.problem, "");
        EXPECT_EQ(exitText(o.status), "exit 0") << o.err;
        // The main thread's one read of the value; the controller's own write goes through
        // /proc and the workers never touch it.
        EXPECT_EQ(o.watchHits, 1);
        EXPECT_EQ(o.resume, "kt_link\n1\n");
    }
}

bool contains(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

size_t occurrences(const std::string &text, const std::string &word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

// A link target started traced, its connection information written, still stopped at its exec.
struct LinkSession {
    ScratchDir dir;
    ElfSymbols symbols;
    ControllerSocket socket;
    TracedTarget target;

    LinkSession(const Variant &v, int workers) : symbols(v.path) {
        TracedTarget::Options options;
        options.cwd = dir.path();
        std::string info = socket.info();
        if (!target.launch(v.path, {"link-target", "-run", "kt_link", "-mt", std::to_string(workers)}, options) ||
            !target.write(symbols.address("MutatorSocket"), info.c_str(), info.size() + 1))
            ADD_FAILURE() << "could not start the target: " << target.error();
        socket.setIdle([this] { target.pump(); });
    }
};

// Workers held on the start-up lock and the main thread waiting for the handshake: libdwfl
// walks every thread through its own functions, and gdb, attached once the controller has
// let go, sees the same; then the run completes untraced.
TEST_P(Controller, StackWalksAgreeWithGdb) {
    const int workers = 3;
    LinkSession session(GetParam(), workers);
    ElfSymbols &symbols = session.symbols;
    ControllerSocket &socket = session.socket;
    TracedTarget &target = session.target;
    ScratchDir &dir = session.dir;
    target.continueAll();
    ASSERT_TRUE(socket.accept(20, target.pid()) && socket.receivePid(10)) << socket.error();
    // Every worker has come as far as the start-up lock (a new thread may still be starting).
    auto allHeld = [&] {
        std::vector<pid_t> tids = target.threads();
        return tids.size() == static_cast<size_t>(workers + 1) &&
               std::all_of(tids.begin(), tids.end(), [&](pid_t tid) {
                   return tid == target.pid() || syscallOf(target.pid(), tid) == SYS_futex;
               });
    };
    for (int i = 0; i < 5000 && !allHeld(); ++i) {
        target.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(target.stopAll()) << target.error();

    std::string error;
    auto stacks = walkStacks(target.pid(), target.threads(), error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(stacks.size(), static_cast<size_t>(workers + 1));
    for (const auto &stack : stacks) {
        std::string shown;
        for (const std::string &name : stack.second)
            shown += name + " ";
        SCOPED_TRACE(shown);
        if (stack.first == target.pid()) {
            for (const char *name : {"handshakeWithServer", "initKettrinTest", "kt_link_mutatee", "main"})
                EXPECT_TRUE(contains(stack.second, name)) << name;
        } else {
            EXPECT_TRUE(contains(stack.second, "ThreadTrampoline"));
            EXPECT_TRUE(contains(stack.second, "start_thread"));
        }
    }

    ASSERT_TRUE(target.detach()) << target.error();
#ifdef GDB
    RunResult gdb = runTarget(GDB, {"gdb", "-nx", "-batch", "-p", std::to_string(target.pid()), "-ex",
                                    "thread apply all bt"});
    EXPECT_EQ(occurrences(gdb.out, " ThreadTrampoline ("), static_cast<size_t>(workers)) << gdb.describe();
    EXPECT_EQ(occurrences(gdb.out, " initKettrinTest ("), 1u);
    EXPECT_EQ(occurrences(gdb.out, " handshakeWithServer ("), 1u);
#endif

    // Traced again, the run goes on with a breakpoint that every thread passes.
    ASSERT_TRUE(target.attachAgain()) << target.error();
    EXPECT_EQ(target.threads().size(), static_cast<size_t>(workers + 1));
    uint64_t bp = symbols.address("link_bp");
    ASSERT_TRUE(target.addBreakpoint(bp));
    target.continueAll();

    SendAddr value{}, tls{};
    ASSERT_TRUE(socket.sendCode(handshakeCode) && socket.receive(&value, sizeof value, 10) &&
                socket.receive(&tls, sizeof tls, 10))
        << socket.error();
    int answer = 42;
    ASSERT_TRUE(target.write(value.addr, &answer, sizeof answer));
    ASSERT_TRUE(socket.sendCode(synclocCode));
    int status = -1;
    ASSERT_TRUE(target.waitExit(20, status)) << target.error();
    EXPECT_EQ(exitText(status), "exit 0") << target.errors();
    EXPECT_EQ(readFile(dir.file("mutatee_resumelog")), "kt_link\n1\n");
    EXPECT_EQ(target.hits(bp), workers + 1);
}

// A forked child inherits the int3 bytes: traced, it is stepped over them in its own memory
// and its exit reaches the target's waitpid; untraced, the int3 kills it.
TEST_P(Controller, ForkedChildrenPassTheBreakpoint) {
    for (int workers : {0, 2}) {
        SCOPED_TRACE(workers);
        Scenario s;
        s.workers = workers;
        s.fork = true;
        s.traceForks = true;
        Outcome o = runLink(GetParam(), s);
        ASSERT_EQ(o.problem, "");
        EXPECT_EQ(exitText(o.status), "exit 0") << o.err;
        EXPECT_EQ(o.hits, workers + 2);
        EXPECT_EQ(o.forks, 1);
        EXPECT_EQ(o.resume, "kt_link\n1\n");
    }
    Scenario s;
    s.fork = true;
    Outcome o = runLink(GetParam(), s);
    ASSERT_EQ(o.problem, "");
    EXPECT_EQ(exitText(o.status), "exit 255");
    EXPECT_EQ(o.err, "The child did not exit with 4: status " + std::to_string(SIGTRAP) + "\n");
    EXPECT_EQ(o.forks, 0);
}

// Every instruction address of the program's code, as objdump lists it.
std::set<uint64_t> objdumpInstructions(const std::string &path) {
    std::set<uint64_t> addresses;
    RunResult r = runTarget(OBJDUMP, {"objdump", "-d", "--no-show-raw-insn", path});
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t colon = line.find(':');
        if (line.size() < 3 || line[0] != ' ' || colon == std::string::npos)
            continue;
        try {
            addresses.insert(std::stoull(line.substr(0, colon), nullptr, 16));
        } catch (const std::exception &) {
        }
    }
    return addresses;
}

// The main thread held at its breakpoint: one step runs the covered instruction (link_bp's
// return), and every further step lands on an instruction objdump lists; then the run ends.
TEST_P(Controller, SingleStepsLandOnInstructions) {
    const Variant &v = GetParam();
    std::set<uint64_t> instructions = objdumpInstructions(v.path);
    ASSERT_GT(instructions.size(), 1000u);
    LinkSession session(v, 0);
    ControllerSocket &socket = session.socket;
    TracedTarget &target = session.target;
    uint64_t bp = session.symbols.address("link_bp");
    ASSERT_TRUE(target.addBreakpoint(bp));
    target.holdAtBreakpoints(true);
    target.continueAll();
    SendAddr value{}, tls{};
    ASSERT_TRUE(socket.accept(20, target.pid()) && socket.receivePid(10) &&
                socket.sendCode(handshakeCode) && socket.receive(&value, sizeof value, 10) &&
                socket.receive(&tls, sizeof tls, 10))
        << socket.error();
    int answer = 42;
    ASSERT_TRUE(target.write(value.addr, &answer, sizeof answer));
    ASSERT_TRUE(socket.sendCode(synclocCode));
    for (int i = 0; i < 5000 && target.hits(bp) < 1; ++i) {
        target.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(target.hits(bp), 1);
    user_regs_struct regs{};
    ASSERT_TRUE(target.registers(target.pid(), regs));
    EXPECT_EQ(regs.rip, bp + 1);
    uint64_t returnAddress = 0;
    ASSERT_TRUE(target.read(regs.rsp, &returnAddress, sizeof returnAddress));
    uint64_t sp = regs.rsp;

    ASSERT_TRUE(target.singleStep(target.pid())) << target.error();
    ASSERT_TRUE(target.registers(target.pid(), regs));
    EXPECT_EQ(regs.rip, returnAddress);
    EXPECT_EQ(regs.rsp, sp + 8);
    for (int step = 0; step < 40; ++step) {
        ASSERT_TRUE(target.singleStep(target.pid())) << target.error();
        ASSERT_TRUE(target.registers(target.pid(), regs));
        EXPECT_EQ(instructions.count(regs.rip), 1u) << std::hex << regs.rip;
    }
    target.holdAtBreakpoints(false);
    ASSERT_TRUE(target.continueThread(target.pid()));
    int status = -1;
    ASSERT_TRUE(target.waitExit(20, status)) << target.error();
    EXPECT_EQ(exitText(status), "exit 0") << target.errors();
    EXPECT_EQ(target.hits(bp), 1);
}

// A signal the target gets while traced reaches it: here it ends the target, which waits for
// connection information that never comes.
TEST_P(Controller, SignalsArePassedOn) {
    for (int sig : {SIGTERM, SIGUSR1}) {
        SCOPED_TRACE(sig);
        ScratchDir dir;
        TracedTarget target;
        TracedTarget::Options options;
        options.cwd = dir.path();
        ASSERT_TRUE(target.launch(GetParam().path, {"link-target", "-run", "kt_link", "-mt", "2"}, options));
        target.continueAll();
        for (int i = 0; i < 200 && target.threads().size() < 3; ++i) {
            target.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(target.pid(), sig);
        int status = -1;
        ASSERT_TRUE(target.waitExit(10, status)) << target.error();
        EXPECT_EQ(exitText(status), "signal " + std::to_string(sig));
        EXPECT_EQ(target.clones(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, Controller, ::testing::ValuesIn(linkVariants),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
