// What the jump-table slices and the bound calculator ask of the code they analyse.
#ifndef TRAVEX_VARNEL_JUMPTABLECODE_H
#define TRAVEX_VARNEL_JUMPTABLECODE_H

#include "Assignment.h"
#include "CFG.h"

namespace JumpTableCode {

/** The architecture of b's code source; without one, that of a's instruction (none when
 *  neither is known). */
inline Travex::Architecture architecture(Travex::Varnel::Block *b,
                                         const Travex::Assignment::Ptr &a = Travex::Assignment::Ptr()) {
    if (b && b->obj() && b->obj()->cs())
        return b->obj()->cs()->codeArchitecture();
    return a && a->insn() ? a->insn()->getArch() : Travex::Arch_none;
}

/** Whether a writes the zero flag. */
inline bool writesZeroFlag(const Travex::Assignment::Ptr &a) {
    const Travex::Absloc &loc = a->out().absloc();
    return loc.type() == Travex::Absloc::Register && loc.reg().isZeroFlag();
}

/** Whether r is a stack slot or heap location. */
inline bool isMemory(const Travex::AbsRegion &r) {
    return r.absloc().type() == Travex::Absloc::Stack || r.absloc().type() == Travex::Absloc::Heap;
}

} // namespace JumpTableCode

#endif
