// The stack-frame accesses of one instruction: base register, its height, the frame offset
// reached and the kind of access.
#ifndef TRAVEX_TRAVEXAPI_STACKACCESS_H
#define TRAVEX_TRAVEXAPI_STACKACCESS_H

#include "MachRegister.h"
#include "StackAnalysis.h"

#include <cstdint>
#include <string>

namespace Travex {

class StackAccess {
public:
    enum StackAccessType {
        DEBUGINFO_LOCAL = 0,
        DEBUGINFO_PARAM = 1,
        SAVED = 2,
        WRITE = 3,
        UNKNOWN = 4,
        READ = 5,
        READWRITE = 6,
        REGHEIGHT = 7,
        // 8: an access found while analysing a definition; its memory kind is not classified.
        MISUNDERSTOOD = 9,
    };

    MachRegister reg;
    StackAnalysis::Height regHeight;
    StackAnalysis::Definition regDef;
    StackAnalysis::Height readHeight;
    StackAccessType type = UNKNOWN;
    std::int64_t disp = 0;
    bool skipReg = false;

    static std::string printStackAccessType(StackAccessType t);
    std::string format() const;
};

/** True for the kinds known from debug information. */
bool isDebugType(StackAccess::StackAccessType t);

} // namespace Travex

#endif
