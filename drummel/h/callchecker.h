// Whether the instruction in front of a return address is a call: a frame stepper's test that a
// value found on the stack really is a return address.
#ifndef DRUMMEL_CALLCHECKER_H
#define DRUMMEL_CALLCHECKER_H

#include "Address.h"

namespace Travex {
namespace Drummel {

class ProcessState;

class CallChecker {
public:
    explicit CallChecker(ProcessState *proc_) : proc(proc_) {}
    ~CallChecker() {}

    /** True when a call instruction ends exactly at @p addr (within the six bytes before it).
     *  @p target gets a direct call's target, and 0 for any other call or none. */
    bool isPrevInstrACall(Address addr, Address &target);

private:
    ProcessState *proc;
};

} // namespace Drummel
} // namespace Travex

#endif
