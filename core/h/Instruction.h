// Stand-in for the instruction library's decoded instruction, as far as the slicer's
// per-block instruction cache holds one: a value that can be made empty and copied.
#ifndef TRAVEX_CORE_INSTRUCTION_H
#define TRAVEX_CORE_INSTRUCTION_H

namespace Travex {
namespace Brennac {

class Instruction {
public:
    Instruction() {}
};

} // namespace Brennac
} // namespace Travex

#endif
