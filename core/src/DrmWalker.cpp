/*
 * Walks a call stack from callee to caller and collects the frames. A walk takes the starting
 * registers, then finds each next caller by the call-frame rules of the library holding the
 * address, or by the saved frame pointer where those rules fail. It ends at an outermost frame, at
 * a failed step or at the frame limit. The walker owns its process state and symbol lookup; frames
 * hold a plain pointer to the walker for their name and library queries, so those must not be made
 * once the walker is gone.
 */
#include "DrmWalker.h"

#include "DwarfFrameParser.h"
#include "Elf_X.h"
#include "callchecker.h"
#include "drummelErrors.h"
#include "dwarfHandle.h"
#include "symlookup.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace Travex {
namespace Drummel {

// ---- frames ----

Frame::Frame() {}

Frame::Frame(Walker *walker) : walker_(walker) {}

Frame::Frame(const Frame &other) {
    *this = other;
}

Frame &Frame::operator=(const Frame &other) {
    // The release below would otherwise free the very annotations about to be copied.
    if (this == &other)
        return *this;
    release();
    walker_ = other.walker_;
    ra_ = other.ra_;
    fp_ = other.fp_;
    sp_ = other.sp_;
    top_ = other.top_;
    bottom_ = other.bottom_;
    // Each frame needs an array of its own, because release frees it. The stored values are copied
    // as bare pointers and are not freed with the array.
    for (std::size_t i = 0; other.annotations_ && i < other.annotations_->count; ++i)
        annotate(i, other.annotations_->array[i]);
    return *this;
}

Frame::~Frame() {
    release();
}

void Frame::release() {
    if (annotations_) {
        std::free(annotations_->array);
        std::free(annotations_);
        annotations_ = nullptr;
    }
}

// Grows the array to just index + 1 slots. With count 1, index 3 reallocates to 4 slots, nulls
// slots 1 to 3 and then fills slot 3. If memory runs out, the value is dropped and the existing
// array stays as it was.
void Frame::annotate(std::size_t index, void *value) {
    if (!annotations_) {
        annotations_ = static_cast<FrameAnnotations *>(std::calloc(1, sizeof(FrameAnnotations)));
        if (!annotations_)
            return;
    }
    if (index >= annotations_->count) {
        void **grown = static_cast<void **>(std::realloc(annotations_->array,
                                                         (index + 1) * sizeof(void *)));
        if (!grown)
            return;
        for (std::size_t i = annotations_->count; i <= index; ++i)
            grown[i] = nullptr;
        annotations_->array = grown;
        annotations_->count = index + 1;
    }
    annotations_->array[index] = value;
}

// A return address points behind its call, which may be the last instruction of its function. For
// a five-byte call at 0x1000 the return address is 0x1005, and looking up 0x1004 stays inside the
// call. A top frame's address is used as it is, and zero is kept from wrapping.
Address Frame::lookupAddress() const {
    return top_ || ra_ == 0 ? ra_ : ra_ - 1;
}

bool Frame::getName(std::string &str) const {
    if (!walker_ || !walker_->getSymbolLookup())
        return false;
    void *data = nullptr;
    return walker_->getSymbolLookup()->lookupAtAddr(lookupAddress(), str, data);
}

bool Frame::getLibOffset(std::string &lib, Address &offset) const {
    LibraryTracker *tracker = walker_ ? walker_->getProcessState()->getLibraryTracker() : nullptr;
    std::pair<std::string, Address> found;
    if (!tracker || !tracker->getLibraryAtAddr(lookupAddress(), found)) {
        setLastError(err_nosymlookup, "No library holds the frame's address");
        return false;
    }
    lib = found.first;
    // The lookup address only picks the library; the offset is that of the frame's address itself.
    offset = ra_ - found.second;
    return true;
}

// ---- walkers ----

namespace {

// Which stepper found a frame, in the frame's annotations.
enum StepperKind : std::uintptr_t { byCallFrameInfo = 1, byFramePointer = 2 };
const std::size_t stepperAnnotation = 0;
// Deeper than any real stack; a damaged one ends here rather than never.
const std::size_t maxFrames = 4096;

// The registers of one frame that the call-frame rules read, and the process's memory.
class FrameRegisters : public ProcessReader {
public:
    FrameRegisters(ProcessState *proc, const Frame &frame) : proc_(proc), frame_(frame) {}
    bool start() override { return true; }
    bool isAsync() override { return false; }
    bool done() override { return true; }
    bool ReadMem(Address addr, void *buffer, unsigned size) override {
        return proc_->readMem(buffer, addr, size);
    }
    bool GetReg(const MachRegister &reg, MachRegisterVal &value) override {
        if (reg == x86_64::rip)
            value = frame_.getRA();
        else if (reg == x86_64::rsp)
            value = frame_.getSP();
        else if (reg == x86_64::rbp)
            value = frame_.getFP();
        else
            return false;
        return true;
    }

private:
    ProcessState *proc_;
    const Frame &frame_;
};

// The frame parser of the file at @p path. The DWARF views leave creation and first use to
// their callers to serialise: walkers in several threads do it under one lock.
DwarfTravex::DwarfFrameParser::Ptr frameParserFor(const std::string &path) {
    static std::mutex *lock = new std::mutex;
    std::lock_guard<std::mutex> guard(*lock);
    auto &handles = DwarfTravex::all_dwarf_handles();
    auto found = handles.find(path);
    DwarfTravex::DwarfHandle *handle =
        found != handles.end()
            ? found->second
            : DwarfTravex::DwarfHandle::createDwarfHandle(path, Elf_X::newElf_X(path));
    handle->frame_dbg();
    return handle->frameParser();
}

} // namespace

Walker::Walker(ProcessState *proc) : proc_(proc) {
    createDefaultSymLookup("");
}

Walker::~Walker() {
    delete lookup_;
    delete proc_;
}

Walker *Walker::newWalker(const std::string &exec_name) {
    if (!exec_name.empty())
        return newWalker(exec_name, std::vector<std::string>{exec_name});
    return new Walker(ProcessState::createLocal());
}

Walker *Walker::newWalker(pid_t pid) {
    ProcessState *proc = ProcessState::createAttached(pid);
    return proc ? new Walker(proc) : nullptr;
}

Walker *Walker::newWalker(const std::string &exec_name, const std::vector<std::string> &argv) {
    ProcessState *proc = ProcessState::createLaunched(exec_name, argv);
    return proc ? new Walker(proc) : nullptr;
}

// Frees the lookup installed before, so a pointer to it kept from an earlier call becomes invalid.
SymbolLookup *Walker::createDefaultSymLookup(const std::string &exec_name) {
    SymbolLookup *lookup = new SymDefaultLookup(exec_name);
    lookup->walker = this;
    delete lookup_;
    lookup_ = lookup;
    return lookup;
}

// Kept out of line and with a frame of its own, so that the walk of the own process starts at
// its caller with registers that are known.
__attribute__((noinline)) bool
Walker::getInitialFrame(Frame &frame, THR_ID thread) {
    frame = Frame(this);
    frame.setTopFrame(true);
    if (proc_->getProcessId() == getpid()) {
        // With a frame pointer set up, fp[0] holds the caller's rbp and fp[1] the return address,
        // so the caller's stack pointer after the return is fp + 2, which is 16 bytes up. The
        // frame therefore describes the caller; when that is walkStack, it is still live while the
        // walk runs.
        void *const *fp = static_cast<void *const *>(__builtin_frame_address(0));
        frame.setRA(reinterpret_cast<Address>(__builtin_return_address(0)));
        frame.setSP(reinterpret_cast<Address>(fp + 2));
        frame.setFP(reinterpret_cast<Address>(fp[0]));
        return true;
    }
    MachRegisterVal pc = 0, sp = 0, fp = 0;
    if (!proc_->getRegValue(x86_64::rip, thread, pc) || !proc_->getRegValue(x86_64::rsp, thread, sp) ||
        !proc_->getRegValue(x86_64::rbp, thread, fp)) {
        setLastError(err_nothread, "The thread's registers cannot be read");
        return false;
    }
    frame.setRA(pc);
    frame.setSP(sp);
    frame.setFP(fp);
    return true;
}

Walker::StepResult Walker::stepCallFrame(const Frame &in, Frame &out) {
    LibraryTracker *tracker = proc_->getLibraryTracker();
    Address lookup = in.isTopFrame() ? in.getRA() : in.getRA() - 1;
    std::pair<std::string, Address> lib;
    if (!tracker || !tracker->getLibraryAtAddr(lookup, lib))
        return failed;
    DwarfTravex::DwarfFrameParser::Ptr parser = frameParserFor(lib.first);
    if (!parser)
        return failed;
    FrameRegisters regs(proc_, in);
    // The parser works with addresses as they are in the file, so the load address is taken off.
    Address at = lookup - lib.second;
    DwarfTravex::FrameErrors_t err = DwarfTravex::FE_No_Error;
    MachRegisterVal cfa = 0, ra = 0, fp = 0;
    // Asked for the stack pointer, the parser gives the canonical frame address, which is the
    // caller's rsp after the return.
    if (!parser->getRegValueAtFrame(at, x86_64::rsp, cfa, &regs, err))
        return failed;
    if (!parser->getRegValueAtFrame(at, x86_64::rip, ra, &regs, err))
        return err == DwarfTravex::FE_Register_Undefined ? outermost : failed;
    if (!parser->getRegValueAtFrame(at, x86_64::rbp, fp, &regs, err))
        fp = in.getFP();
    out = Frame(this);
    out.setRA(ra);
    out.setSP(cfa);
    out.setFP(fp);
    out.annotate(stepperAnnotation, reinterpret_cast<void *>(byCallFrameInfo));
    return ra == 0 ? outermost : stepped;
}

Walker::StepResult Walker::stepFramePointer(const Frame &in, Frame &out) {
    Address fp = in.getFP();
    std::uint64_t saved[2];
    // Code built without frame pointers may keep any value in rbp, so it must be nonzero, 8-byte
    // aligned and not below the stack pointer before it is followed.
    if (fp == 0 || fp % 8 != 0 || fp < in.getSP() || !proc_->readMem(saved, fp, sizeof saved))
        return failed;
    Address target = 0;
    CallChecker checker(proc_);
    // A word that does not follow a call instruction is not taken as a return address, which weeds
    // out ordinary data that rbp happens to point at.
    if (!checker.isPrevInstrACall(saved[1], target))
        return failed;
    out = Frame(this);
    out.setRA(saved[1]);
    // For fp 0x7000, the caller's rbp is stored at 0x7000 and the return address at 0x7008, so the
    // caller's rsp after the return is 0x7010.
    out.setSP(fp + 16);
    out.setFP(saved[0]);
    out.annotate(stepperAnnotation, reinterpret_cast<void *>(byFramePointer));
    return stepped;
}

Walker::StepResult Walker::step(const Frame &in, Frame &out) {
    StepResult r = stepCallFrame(in, out);
    if (r == failed)
        r = stepFramePointer(in, out);
    // Each caller's frame lies above its callee's; anything else is a damaged stack.
    if (r == stepped && out.getSP() <= in.getSP())
        r = failed;
    if (r == failed)
        setLastError(err_nostepper, "No stepper could find the caller's frame");
    return r;
}

// False means an outermost frame as well as a failure; step sets the last error only for the
// latter. The separate next leaves out untouched on false and lets a caller pass one frame as both
// arguments.
bool Walker::walkSingleFrame(const Frame &in, Frame &out) {
    Frame next(this);
    if (step(in, next) != stepped)
        return false;
    out = next;
    return true;
}

// Appends to stackwalk, and on false the frames found so far stay in it. The limit counts entries
// that were there before the call too.
bool Walker::walkStackFromFrame(std::vector<Frame> &stackwalk, const Frame &frame) {
    stackwalk.push_back(frame);
    while (stackwalk.size() < maxFrames) {
        Frame next(this);
        StepResult r = step(stackwalk.back(), next);
        if (r == outermost) {
            stackwalk.back().setBottomFrame(true);
            return true;
        }
        if (r == failed)
            return false;
        stackwalk.push_back(next);
    }
    return false;
}

bool Walker::walkStack(std::vector<Frame> &stackwalk, THR_ID thread) {
    Frame initial(this);
    if (!getInitialFrame(initial, thread))
        return false;
    return walkStackFromFrame(stackwalk, initial);
}

} // namespace Drummel
} // namespace Travex
