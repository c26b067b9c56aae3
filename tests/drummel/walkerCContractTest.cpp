/*
 * Checks what the C interface promises its callers: result codes, which output variables are
 * written, and who frees what. A scripted walker supplies the frames and the yes-or-no answer.
 * Output variables start with marker values, so a test can see whether a failing call left them
 * alone. The last test starts real processes and reads their arguments from the new stack.
 */
#include "walkerC.h"

#include "drummelErrors.h"

#include "ScriptedCore.h"

#include <cstdlib>
#include <link.h>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <memory>

using Travex::Drummel::Frame;
using TestSupport::ScriptedWalker;

namespace {

// Frames with annotation blocks, so that copies and frees of those are exercised too.
void script(ScriptedWalker &w, std::size_t count, bool answer) {
    w.frames.clear();
    for (std::size_t i = 0; i < count; ++i) {
        Frame f = w.frame(0x1000 + i, 0x2000 + i, 0x3000 + i);
        f.setTopFrame(i == 0);
        f.setBottomFrame(i + 1 == count);
        // The value is i + 1 so that the first frame does not get a null pointer.
        f.annotate(i % 3, reinterpret_cast<void *>(i + 1));
        w.frames.push_back(f);
    }
    w.answer = answer;
}

// Where the dynamic loader placed this test program.
Travex::Address programLoadAddress() {
    Travex::Address base = 0;
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            *static_cast<Travex::Address *>(data) = info->dlpi_addr;
            // A nonzero result ends the iteration. Otherwise each library loaded later would
            // overwrite the address.
            return 1; // the program comes first
        },
        &base);
    return base;
}

// Only compared, not dereferenced or freed.
Drumlin_frame *const untouchedArray = reinterpret_cast<Drumlin_frame *>(0x5a5a);

TEST(WalkerC, Walks) {
    struct Case {
        const char *what;
        bool fromFrame;
        std::size_t frames;
        bool answer;
        // It is 0 only when the core says yes and there is at least one frame. With frames and a
        // no it is -1, yet the array is handed out and the caller must free it.
        int result;
    } cases[] = {
        {"no frames, core yes", false, 0, true, -1},
        {"no frames, core no", false, 0, false, -1},
        {"frames, core yes", false, 3, true, 0},
        {"frames, core no", false, 2, false, -1},
        {"from a frame: no frames", true, 0, true, -1},
        {"from a frame: frames, core yes", true, 4, true, 0},
        {"from a frame: frames, core no", true, 1, false, -1},
    };
    for (const Case &c : cases) {
        ScriptedWalker w;
        script(w, c.frames, c.answer);
        Drumlin_frame *array = untouchedArray;
        int32_t count = -7;
        Frame start = w.frame(0xabc);
        int result = c.fromFrame ? walkStackFromFrame(&w, &start, &array, &count)
                                 : walkStack(&w, &array, &count);
        EXPECT_EQ(result, c.result) << c.what;
        if (c.fromFrame) {
            // Shows that the start frame reached the core, and not some other frame.
            EXPECT_EQ(w.startedFrom, 0xabcu) << c.what;
        }
        if (c.frames == 0) {
            // Nothing handed out: the caller's variables are as they were.
            EXPECT_EQ(array, untouchedArray) << c.what;
            EXPECT_EQ(count, -7) << c.what;
            // There is no array to free here, and the marker must not be passed to freeDrumlin.
            continue;
        }
        ASSERT_EQ(count, static_cast<int32_t>(c.frames)) << c.what;
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(frameGetReturnAddress(array[i]), 0x1000u + i) << c.what;
            EXPECT_EQ(frameGetFramePointer(array[i]), 0x2000u + i) << c.what;
            EXPECT_EQ(frameGetStackPointer(array[i]), 0x3000u + i) << c.what;
            EXPECT_EQ(frameIsTopFrame(array[i]), i == 0 ? 1 : 0) << c.what;
            EXPECT_EQ(frameIsBottomFrame(array[i]), i + 1 == count ? 1 : 0) << c.what;
            // Every frame is a copy of its own.
            EXPECT_NE(static_cast<Frame *>(array[i]), &w.frames[i]) << c.what;
            ASSERT_NE(static_cast<Frame *>(array[i])->getAnnotations(), nullptr);
        }
        EXPECT_EQ(freeDrumlin(array, count), 0) << c.what;
    }
}

TEST(WalkerC, SingleStepsAndInitialFrames) {
    for (bool answer : {true, false}) {
        ScriptedWalker w;
        script(w, 1, answer);
        Frame from = w.frame(0x99);
        Drumlin_frame out = reinterpret_cast<Drumlin_frame>(0x77);
        EXPECT_EQ(walkSingleFrame(&w, &from, &out), answer ? 0 : -1);
        if (answer) {
            EXPECT_EQ(frameGetReturnAddress(out), 0x1000u);
            EXPECT_EQ(freeFrame(&out), 0);
        }
        // After success freeFrame has set the variable to null; after failure the marker is still
        // there.
        EXPECT_EQ(out, answer ? nullptr : reinterpret_cast<Drumlin_frame>(0x77));
        EXPECT_EQ(getInitialFrame(&w, &out), answer ? 0 : -1);
        if (answer) {
            EXPECT_EQ(frameGetStackPointer(out), 0x3000u);
            EXPECT_EQ(freeFrame(&out), 0);
        }
    }
}

TEST(WalkerC, Freeing) {
    ScriptedWalker w;
    // Allocated with new because freeFrame takes over the frame and deletes it.
    Drumlin_frame f = new Frame(w.frame(1));
    EXPECT_EQ(freeFrame(&f), 0);
    EXPECT_EQ(f, nullptr);
    // The first call cleared the variable, so a second one reports -1 instead of freeing the frame
    // twice.
    EXPECT_EQ(freeFrame(&f), -1);
    EXPECT_EQ(freeFrame(nullptr), -1);
    // A null array is accepted with a count of 0 and refused with a count of 1.
    EXPECT_EQ(freeDrumlin(nullptr, 0), 0);
    EXPECT_EQ(freeDrumlin(nullptr, 1), -1);
    EXPECT_EQ(freeName(nullptr), 0);
    // Names are released as malloc memory, so that is what a caller may pass.
    EXPECT_EQ(freeName(static_cast<char *>(std::malloc(4))), 0);
}

TEST(WalkerC, NamesAndLibraryOffsets) {
    ScriptedWalker w;
    Frame top = w.frame(0x1010);
    top.setTopFrame(true);
    char *name = reinterpret_cast<char *>(0x11);
    char *lib = reinterpret_cast<char *>(0x22);
    uint64_t offset = 0x33;

    // No library holds the address: nothing is stored.
    w.state().tracker.known = false;
    EXPECT_EQ(frameGetName(&top, &name), -1);
    EXPECT_EQ(frameGetLibOffset(&top, &lib, &offset), -1);
    EXPECT_EQ(name, reinterpret_cast<char *>(0x11));
    EXPECT_EQ(lib, reinterpret_cast<char *>(0x22));
    EXPECT_EQ(offset, 0x33u);

    w.state().tracker.known = true;
    w.state().tracker.library = {"/usr/lib/libscripted.so", 0x1000};
    // Only a place for the offset: only the offset is stored.
    EXPECT_EQ(frameGetLibOffset(&top, nullptr, &offset), 0);
    // The offset is the frame's address less the library's base: 0x1010 - 0x1000 = 0x10.
    EXPECT_EQ(offset, 0x10u);
    offset = 0x33;
    EXPECT_EQ(frameGetLibOffset(&top, &lib, nullptr), 0);
    EXPECT_EQ(offset, 0x33u);
    // Stops the test here if nothing was stored, because the next check would read through the
    // marker.
    ASSERT_NE(lib, reinterpret_cast<char *>(0x22));
    EXPECT_STREQ(lib, "/usr/lib/libscripted.so");
    EXPECT_EQ(freeName(lib), 0);
    EXPECT_EQ(frameGetLibOffset(&top, nullptr, nullptr), 0);

    // A library without a readable file gives no name.
    EXPECT_EQ(frameGetName(&top, &name), -1);
    EXPECT_EQ(name, reinterpret_cast<char *>(0x11));
    // The test program's own symbols name its functions.
    w.state().tracker.library = {"/proc/self/exe", programLoadAddress()};
    // The tracker's base is the program's load address, so the function's address less that base
    // is its place in the program's own symbols.
    Frame here = w.frame(reinterpret_cast<Travex::Address>(&script));
    // The address is the function's first byte. Marked as top, it counts as a program counter and
    // not as a return address, which belongs to the call before it.
    here.setTopFrame(true);
    ASSERT_EQ(frameGetName(&here, &name), 0);
    EXPECT_STREQ(name, "(anonymous namespace)::script(TestSupport::ScriptedWalker&, unsigned long, bool)");
    EXPECT_EQ(freeName(name), 0);
}

// The arguments that a new process starts with, read at its first stack pointer (argc, then
// the argument pointers).
std::vector<std::string> startingArguments(Drumlin_walker walker) {
    std::vector<std::string> args;
    Drumlin_frame initial = nullptr;
    if (getInitialFrame(walker, &initial) != 0)
        return {"no initial frame"};
    Travex::Drummel::ProcessState *proc =
        static_cast<Travex::Drummel::Walker *>(walker)->getProcessState();
    // Read before the frame is freed, since the stack pointer is stored in it.
    Travex::Address sp = frameGetStackPointer(initial);
    freeFrame(&initial);
    std::uint64_t argc = 0;
    // The limit of 16 bounds the loop below if the word read is not a plausible count.
    if (!proc->readMem(&argc, sp, 8) || argc > 16)
        return {"unreadable"};
    for (std::uint64_t i = 0; i < argc; ++i) {
        std::uint64_t at = 0;
        // Slot 0 holds argc, so argument 0 has its pointer at sp + 8 and argument 1 at sp + 16.
        proc->readMem(&at, sp + 8 * (i + 1), 8);
        std::string text;
        char c;
        // Reading byte by byte avoids running past the terminator into memory that may not be
        // mapped. The text ends at a zero byte, a failed read or 64 characters.
        while (text.size() < 64 && proc->readMem(&c, at + text.size(), 1) && c)
            text += c;
        args.push_back(text);
    }
    return args;
}

TEST(WalkerC, NewProcessesAndTheirArguments) {
    char program[] = "/bin/true";
    char arg0[] = "true", arg1[] = "x";
    char *empty[] = {nullptr};
    char *two[] = {arg0, arg1, nullptr};
    struct Case {
        char **argv;
        std::vector<std::string> args;
    } cases[] = {
        // An empty list reaches the kernel as such; Linux then starts the program with one
        // empty argument rather than none.
        {empty, {""}},
        {two, {"true", "x"}}};
    for (const Case &c : cases) {
        std::unique_ptr<Travex::Drummel::Walker> walker(
            static_cast<Travex::Drummel::Walker *>(newWalkerCreate(program, c.argv)));
        // Skipping leaves the whole test, so the check of a null argument list below is not
        // reached either.
        if (!walker)
            GTEST_SKIP() << "ptrace refused: " << Travex::Drummel::getLastErrorMsg();
        EXPECT_EQ(startingArguments(walker.get()), c.args);
    }
    // Cleared first, so that a nonzero code afterwards must come from the refused call. A null
    // list is an error, unlike the empty list above.
    Travex::Drummel::clearLastError();
    EXPECT_EQ(newWalkerCreate(program, nullptr), nullptr);
    EXPECT_NE(Travex::Drummel::getLastError(), 0u);
    EXPECT_STRNE(Travex::Drummel::getLastErrorMsg(), "");
}

} // namespace
