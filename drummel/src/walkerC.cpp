/*
 * Wraps the C++ walker in plain C functions: handles are cast back to Walker or Frame pointers,
 * the call is forwarded, and a bool answer becomes 0 or -1. Walks collect frames in a local
 * vector, and handOut copies them to the heap so that they outlive the call. Two allocators are in
 * play: arrays and texts come from malloc, single frames from new, so each must go back through
 * its matching free function.
 */
#include "walkerC.h"

#include "DrmWalker.h"
#include "drummelErrors.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using Travex::Address;
using Travex::Drummel::Frame;
using Travex::Drummel::Walker;

namespace {

// The cast checks nothing, so the handle must be non-null and hold a Walker; the same goes for
// frameOf and frames.
Walker *walkerOf(Drumlin_walker w) {
    return static_cast<Walker *>(w);
}
Frame *frameOf(Drumlin_frame f) {
    return static_cast<Frame *>(f);
}

// The extra byte holds the terminating null: "main" takes 5 bytes. Null when malloc fails.
char *copyText(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Hands the frames of a walk to the caller as an array of independent copies.
int handOut(bool answer, const std::vector<Frame> &frames, Drumlin_frame **out_frames,
            int32_t *out_count) {
    if (frames.empty())
        return -1;
    Drumlin_frame *array =
        static_cast<Drumlin_frame *>(std::malloc(frames.size() * sizeof(Drumlin_frame)));
    *out_frames = array;
    if (!array) {
        Travex::Drummel::setLastError(Travex::Drummel::err_nomem, "Out of memory for the frames");
        return -1;
    }
    for (std::size_t i = 0; i < frames.size(); ++i)
        array[i] = new Frame(frames[i]);
    *out_count = static_cast<int32_t>(frames.size());
    // The array is handed over whatever the answer: a walk that stopped early after 4 frames gives
    // -1 with a count of 4, and those frames still have to be freed.
    return answer ? 0 : -1;
}

} // namespace

extern "C" {

Drumlin_walker newWalkerLocal(void) {
    // The argument's type picks the newWalker overload: a string here, a pid_t for attaching, a
    // string with a vector for creating.
    return Walker::newWalker(std::string());
}

Drumlin_walker newWalkerAttach(int pid) {
    return Walker::newWalker(static_cast<pid_t>(pid));
}

Drumlin_walker newWalkerCreate(char *exec_name, char **argv) {
    if (!exec_name || !argv) {
        Travex::Drummel::setLastError(Travex::Drummel::err_badparam,
                                      "A new process needs a program and an argument vector");
        return nullptr;
    }
    std::vector<std::string> args;
    // Only the null entry ends the loop: {"ls", "-l", null} gives two arguments, the first passed
    // on as it stands.
    for (char **arg = argv; *arg; ++arg)
        args.push_back(*arg);
    return Walker::newWalker(std::string(exec_name), args);
}

int walkStack(Drumlin_walker walker, Drumlin_frame **out_frames, int32_t *out_count) {
    std::vector<Frame> frames;
    bool answer = walkerOf(walker)->walkStack(frames, Travex::Drummel::NULL_THR_ID);
    return handOut(answer, frames, out_frames, out_count);
}

int walkStackFromFrame(Drumlin_walker walker, Drumlin_frame frame, Drumlin_frame **out_frames,
                       int32_t *out_count) {
    std::vector<Frame> frames;
    bool answer = walkerOf(walker)->walkStackFromFrame(frames, *frameOf(frame));
    return handOut(answer, frames, out_frames, out_count);
}

int walkSingleFrame(Drumlin_walker walker, Drumlin_frame frame, Drumlin_frame *out_frame) {
    // The walker fills a local frame, and the heap copy is made only after success, so a failure
    // leaves out_frame unwritten and nothing to free.
    Frame next(walkerOf(walker));
    if (!walkerOf(walker)->walkSingleFrame(*frameOf(frame), next))
        return -1;
    *out_frame = new Frame(next);
    return 0;
}

int getInitialFrame(Drumlin_walker walker, Drumlin_frame *out_frame) {
    Frame initial(walkerOf(walker));
    if (!walkerOf(walker)->getInitialFrame(initial, Travex::Drummel::NULL_THR_ID))
        return -1;
    *out_frame = new Frame(initial);
    return 0;
}

uint64_t frameGetReturnAddress(Drumlin_frame frame) {
    return frameOf(frame)->getRA();
}

uint64_t frameGetFramePointer(Drumlin_frame frame) {
    return frameOf(frame)->getFP();
}

uint64_t frameGetStackPointer(Drumlin_frame frame) {
    return frameOf(frame)->getSP();
}

int frameGetName(Drumlin_frame frame, char **out_name) {
    std::string name;
    if (!frameOf(frame)->getName(name))
        return -1;
    char *copy = copyText(name);
    if (!copy)
        return -1;
    *out_name = copy;
    return 0;
}

int frameGetLibOffset(Drumlin_frame frame, char **out_libname, uint64_t *out_offset) {
    std::string lib;
    Address offset = 0;
    if (!frameOf(frame)->getLibOffset(lib, offset))
        return -1;
    if (out_libname) {
        // The copy comes before either output is stored, so running out of memory leaves both
        // places untouched.
        char *copy = copyText(lib);
        if (!copy)
            return -1;
        *out_libname = copy;
    }
    if (out_offset)
        *out_offset = offset;
    return 0;
}

int frameIsTopFrame(Drumlin_frame frame) {
    return frameOf(frame)->isTopFrame() ? 1 : 0;
}

int frameIsBottomFrame(Drumlin_frame frame) {
    return frameOf(frame)->isBottomFrame() ? 1 : 0;
}

// Takes the address of the handle so that it can be cleared: a second call on the same variable
// returns -1 instead of deleting twice. Other copies of the handle are not cleared.
int freeFrame(Drumlin_frame *frame) {
    if (!frame || !*frame)
        return -1;
    delete frameOf(*frame);
    *frame = nullptr;
    return 0;
}

int freeDrumlin(Drumlin_frame *frames, int32_t count) {
    if (!frames)
        return count > 0 ? -1 : 0;
    // Entries already freed through freeFrame are null and are skipped here. The count must be the
    // one the walk gave, as the array does not record its length.
    for (int32_t i = 0; i < count; ++i)
        freeFrame(&frames[i]);
    std::free(frames);
    return 0;
}

int freeName(char *name) {
    std::free(name);
    return 0;
}

} // extern "C"
