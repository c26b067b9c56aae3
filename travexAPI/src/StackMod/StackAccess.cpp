#include "StackAccess.h"

namespace Travex {

std::string StackAnalysis::Height::format() const {
    if (isTop()) return "TOP";
    if (isBottom()) return "BOTTOM";
    return std::to_string(height_);
}

bool isDebugType(StackAccess::StackAccessType t) { return t < 2; }

std::string StackAccess::printStackAccessType(StackAccessType t) {
    switch (t) {
    case DEBUGINFO_LOCAL: return "DEBUGINFO_LOCAL";
    case DEBUGINFO_PARAM: return "DEBUGINFO_PARAM";
    case SAVED: return "SAVED";
    case WRITE: return "WRITE";
    case UNKNOWN: return "UNKNOWN";
    case READ: return "READ";
    case READWRITE: return "READWRITE";
    case REGHEIGHT: return "REGHEIGHT";
    case MISUNDERSTOOD: return "MISUNDERSTOOD";
    }
    return "NOT RECOGNIZED ACCESS TYPE";
}

std::string StackAccess::format() const {
    return "Access to " + std::to_string(readHeight.height()) + " from " + reg.name() + " (at " +
           std::to_string(regHeight.height()) + ", defined: " + regDef.format() + ")" +
           ", insn disp = " + std::to_string(disp) + ", is " + printStackAccessType(type);
}

} // namespace Travex
