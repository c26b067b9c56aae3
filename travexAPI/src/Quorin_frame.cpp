/*
 * Describes one stack frame of a thread and maps it to its kind, function and instrumentation
 * point. A trampoline frame must carry a point, which the constructor asserts.
 */
#include "Quorin_frame.h"

#include "Instrumenter.h"

#include <cassert>
#include <cstdint>

Quorin_frame::Quorin_frame()
    : thread(nullptr), pc(nullptr), fp(nullptr), isSignalFrame(false), isTrampoline(false), synthesized(false),
      point(nullptr) {}

Quorin_frame::Quorin_frame(Quorin_thread *thread, void *pc, void *fp, bool isSignal, bool isTramp,
                           Quorin_point *point_, bool isSynthesized)
    : thread(thread), pc(pc), fp(fp), isSignalFrame(isSignal), isTrampoline(isTramp), synthesized(isSynthesized),
      point(point_) {
    if (isTrampoline)
        assert(point_);
}

Quorin_frameType Quorin_frame::getFrameType() const {
    // The signal flag wins when both flags are set.
    if (isSignalFrame)
        return Quorin_frameSignal;
    if (isTrampoline)
        return Quorin_frameTrampoline;
    return Quorin_frameNormal;
}

Quorin_function *Quorin_frame::findFunction() const {
    // This also covers a default-built frame, whose thread is null.
    if (!pc)
        return nullptr;
    // A return address may lie past its function when a call ends it: a five-byte call at 0x1000
    // returns to 0x1005, so 0x1004 is looked up.
    void *inCaller = reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(pc) - 1);
    return thread->getProcess()->findFunctionByAddr(inCaller);
}

Quorin_point *Quorin_frame::findPoint() const {
    if (!isTrampoline)
        return nullptr;
    Quorin_point *point_ = point;
    assert(point_);
    return point_;
}
