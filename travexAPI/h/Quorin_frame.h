// One frame of a thread's stack: its pc and frame pointer, its kind, and the point it stands at.
#ifndef TRAVEX_TRAVEXAPI_QUORIN_FRAME_H
#define TRAVEX_TRAVEXAPI_QUORIN_FRAME_H

class Quorin_function;
class Quorin_point;
class Quorin_thread;

enum Quorin_frameType { Quorin_frameNormal = 0, Quorin_frameSignal = 1, Quorin_frameTrampoline = 2 };

class Quorin_frame {
public:
    Quorin_frame();
    /** A trampoline frame (isTrampoline) must come with its point. */
    Quorin_frame(Quorin_thread *thread, void *pc, void *fp, bool isSignal, bool isTrampoline,
                 Quorin_point *point, bool isSynthesized);

    Quorin_frameType getFrameType() const;
    Quorin_thread *getThread() const { return thread; }
    Quorin_point *getPoint() const { return point; }
    void *getPC() const { return pc; }
    void *getFP() const { return fp; }
    bool isSynthesized() const { return synthesized; }
    /** The function holding pc - 1 (a return address belongs to its caller); null without a pc. */
    Quorin_function *findFunction() const;
    /** The point of a trampoline frame, null for any other. */
    Quorin_point *findPoint() const;

private:
    Quorin_thread *thread;
    void *pc;
    void *fp;
    bool isSignalFrame;
    bool isTrampoline;
    bool synthesized;
    Quorin_point *point;
};

#endif
