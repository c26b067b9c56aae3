/*
 * Renders a stack location as bracketed text: a null one stops at NULL, while the others give a
 * frame offset or register name, then size, access type and valid ranges, where a missing range
 * tree means the whole function.
 */
#include "StackLocation.h"

#include <tuple>
#include <vector>

namespace Travex {

std::string printRanges(const ValidPCRange *tree) {
    std::string s = "(";
    if (!tree) return s + "WHOLE FUNCTION)";
    std::vector<std::tuple<unsigned long, unsigned long, int>> ranges;
    tree->elements(ranges);
    for (const auto &r : ranges)
        s += "[" + std::to_string(std::get<0>(r)) + ", " + std::to_string(std::get<1>(r)) + "]";
    return s + ")";
}

std::string StackLocation::format() const {
    std::string s = "[";
    if (isNull) return s + "NULL]";
    s += isStackMemory ? off.format() : reg.name();
    s += ", size " + std::to_string(size) + ", is " + StackAccess::printStackAccessType(type) +
         ", valid = " + printRanges(valid) + "]";
    return s;
}

} // namespace Travex
