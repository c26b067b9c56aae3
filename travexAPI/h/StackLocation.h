// One location of a function's frame: a slot of stack memory or a register holding a height.
#ifndef TRAVEX_TRAVEXAPI_STACKLOCATION_H
#define TRAVEX_TRAVEXAPI_STACKLOCATION_H

#include "IntervalTree.h"
#include "MachRegister.h"
#include "StackAccess.h"
#include "StackAnalysis.h"

#include <string>

namespace Travex {

typedef IntervalTree<unsigned long, int> ValidPCRange;

class StackLocation {
public:
    /** A slot of stack memory at frame offset off. */
    StackLocation(StackAnalysis::Height o, int sz, StackAccess::StackAccessType t,
                  bool registerHeight = false, ValidPCRange *v = nullptr)
        : type(t), size(sz), isStackMemory(true), off(o), isRegisterHeight(registerHeight),
          valid(v) {}
    /** A register holding the height off. */
    StackLocation(MachRegister r, StackAnalysis::Height o, StackAccess::StackAccessType t,
                  ValidPCRange *v = nullptr)
        : type(t), size(static_cast<int>(r.size())), isStackMemory(false), off(o),
          isRegisterHeight(true), reg(r), valid(v) {}
    /** A placeholder with no slot. */
    StackLocation() : isNull(true) {}

    StackAccess::StackAccessType type = StackAccess::UNKNOWN;
    int size = 0;
    bool isStackMemory = false;
    StackAnalysis::Height off;
    bool isRegisterHeight = false;
    MachRegister reg;
    bool isNull = false;
    ValidPCRange *valid = nullptr; // null: the whole function

    std::string format() const;
};

/** "(WHOLE FUNCTION)" for no tree, else each interval as [low, high] in order, in parentheses. */
std::string printRanges(const ValidPCRange *tree);

} // namespace Travex

#endif
