// Stand-in: the stack walker core. A walker reads one process through its process state and
// steps from frame to frame with the call-frame information of each loaded object, falling back
// to frame pointers checked by the call checker.
#ifndef CORE_DRMWALKER_H
#define CORE_DRMWALKER_H

#include "Address.h"
#include "DrmProcessState.h"

#include <string>
#include <vector>

namespace Travex {
namespace Drummel {

class SymbolLookup;
class Walker;

/** What the stepper that found a frame leaves on it: a block from the C allocator whose first
 *  word points to an array (also from the C allocator) of @c count words. */
struct FrameAnnotations {
    void **array;
    std::size_t count;
};

class Frame {
public:
    Frame();
    explicit Frame(Walker *walker);
    Frame(const Frame &other);
    Frame &operator=(const Frame &other);
    ~Frame();

    Address getRA() const { return ra_; }
    Address getFP() const { return fp_; }
    Address getSP() const { return sp_; }
    void setRA(Address a) { ra_ = a; }
    void setFP(Address a) { fp_ = a; }
    void setSP(Address a) { sp_ = a; }

    /** The name of the function that holds the frame's code (asked of the walker's symbol
     *  lookup); false when none is known. */
    bool getName(std::string &str) const;
    /** The library that holds the frame's code and the frame's address within it. */
    bool getLibOffset(std::string &lib, Address &offset) const;

    bool isTopFrame() const { return top_; }
    bool isBottomFrame() const { return bottom_; }
    void setTopFrame(bool b) { top_ = b; }
    void setBottomFrame(bool b) { bottom_ = b; }

    Walker *getWalker() const { return walker_; }
    /** Records @p value in word @p index of the frame's annotations. */
    void annotate(std::size_t index, void *value);
    const FrameAnnotations *getAnnotations() const { return annotations_; }

private:
    void release();
    /** The address that names the frame's code: the return address, less one below the top
     *  frame, where it may lie past a call that ends its function. */
    Address lookupAddress() const;

    Walker *walker_ = nullptr;
    Address ra_ = 0, fp_ = 0, sp_ = 0;
    bool top_ = false, bottom_ = false;
    FrameAnnotations *annotations_ = nullptr;
};

class Walker {
public:
    /** A walker of the calling process when @p exec_name is empty. */
    static Walker *newWalker(const std::string &exec_name = "");
    /** A walker attached to process @p pid. */
    static Walker *newWalker(pid_t pid);
    /** A walker of a new process running @p exec_name with @p argv. */
    static Walker *newWalker(const std::string &exec_name, const std::vector<std::string> &argv);
    virtual ~Walker();

    /** The frames from the thread's current one outward; false when a step failed before the
     *  outermost frame (the frames found so far are kept). */
    virtual bool walkStack(std::vector<Frame> &stackwalk, THR_ID thread = NULL_THR_ID);
    virtual bool walkStackFromFrame(std::vector<Frame> &stackwalk, const Frame &frame);
    /** The caller of @p in into @p out. */
    virtual bool walkSingleFrame(const Frame &in, Frame &out);
    virtual bool getInitialFrame(Frame &frame, THR_ID thread = NULL_THR_ID);

    ProcessState *getProcessState() { return proc_; }
    SymbolLookup *getSymbolLookup() { return lookup_; }
    /** A default symbol lookup for @p exec_name, owned by the walker. */
    SymbolLookup *createDefaultSymLookup(const std::string &exec_name);

protected:
    /** Takes @p proc; makes the default symbol lookup. */
    explicit Walker(ProcessState *proc);

private:
    enum StepResult { stepped, outermost, failed };
    StepResult stepCallFrame(const Frame &in, Frame &out);
    StepResult stepFramePointer(const Frame &in, Frame &out);
    StepResult step(const Frame &in, Frame &out);

    ProcessState *proc_;
    SymbolLookup *lookup_ = nullptr;
};

} // namespace Drummel
} // namespace Travex

#endif
