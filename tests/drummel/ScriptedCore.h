// A walker core that answers what the test scripts: the frames of a walk, the yes-or-no answer,
// and the library that holds an address.
#ifndef TESTS_DRUMMEL_SCRIPTEDCORE_H
#define TESTS_DRUMMEL_SCRIPTEDCORE_H

#include "DrmProcessState.h"
#include "DrmWalker.h"

#include <utility>
#include <vector>

namespace TestSupport {

// Answers each lookup from the one scripted library, while known is set.
class ScriptedTracker : public Travex::Drummel::LibraryTracker {
public:
    ScriptedTracker() : LibraryTracker(nullptr) {}
    bool getLibraryAtAddr(Travex::Address addr, std::pair<std::string, Travex::Address> &lib) override {
        // Only the lower bound is checked: with a library at 0x1000, address 0xfff is refused and
        // 0x1010 is answered. On refusal lib keeps its old content.
        if (!known || addr < library.second)
            return false;
        lib = library;
        return true;
    }
    bool known = false;
    std::pair<std::string, Travex::Address> library;
};

class ScriptedState : public Travex::Drummel::ProcessState {
public:
    ScriptedState() : ProcessState(0) {}
    bool readMem(void *, Travex::Address, std::size_t) override { return false; }
    bool getRegValue(Travex::MachRegister, Travex::Drummel::THR_ID,
                     Travex::MachRegisterVal &) override {
        return false;
    }
    Travex::Drummel::LibraryTracker *getLibraryTracker() override {
        // With hasTracker off, callers get a null pointer, as from a process state without library
        // tracking.
        return hasTracker ? &tracker : nullptr;
    }
    bool hasTracker = true;
    ScriptedTracker tracker;
};

class ScriptedWalker : public Travex::Drummel::Walker {
public:
    ScriptedWalker() : Walker(new ScriptedState) {}
    // The downcast holds because the constructor installs a ScriptedState.
    ScriptedState &state() { return *static_cast<ScriptedState *>(getProcessState()); }

    /** A frame of this walker with the given addresses. */
    Travex::Drummel::Frame frame(Travex::Address ra, Travex::Address fp = 0, Travex::Address sp = 0) {
        Travex::Drummel::Frame f(this);
        f.setRA(ra);
        f.setFP(fp);
        f.setSP(sp);
        return f;
    }

    bool walkStack(std::vector<Travex::Drummel::Frame> &out, Travex::Drummel::THR_ID) override {
        // Frames are appended whatever the answer, so a test can script a walk that fails and
        // still hands out frames. Earlier content of out stays.
        out.insert(out.end(), frames.begin(), frames.end());
        return answer;
    }
    bool walkStackFromFrame(std::vector<Travex::Drummel::Frame> &out,
                            const Travex::Drummel::Frame &from) override {
        startedFrom = from.getRA();
        out.insert(out.end(), frames.begin(), frames.end());
        return answer;
    }
    bool walkSingleFrame(const Travex::Drummel::Frame &, Travex::Drummel::Frame &out) override {
        // A step needs both a yes and a scripted frame, otherwise out is left alone. It gives the
        // first frame each time, wherever the step starts.
        if (!answer || frames.empty())
            return false;
        out = frames.front();
        return true;
    }
    bool getInitialFrame(Travex::Drummel::Frame &out, Travex::Drummel::THR_ID) override {
        // Passing out twice is harmless because walkSingleFrame does not read its first argument.
        return walkSingleFrame(out, out);
    }

    std::vector<Travex::Drummel::Frame> frames;
    bool answer = true;
    Travex::Address startedFrom = 0;
};

} // namespace TestSupport

#endif
