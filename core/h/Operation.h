// Stand-in for the instruction library's operation: what an instruction does, by identity and
// mnemonic.
#ifndef TRAVEX_CORE_OPERATION_H
#define TRAVEX_CORE_OPERATION_H

#include "Architecture.h"

#include <string>

namespace Travex {
namespace Brennac {

class Operation {
public:
    /** The operation of an invalid or undecoded instruction. */
    Operation() : m_ID(invalidID), m_Mnemonic(""), m_Arch(Arch_none) {}
    /** mnemonic is kept by address: it must live as long as the operation (the decoders'
     *  name tables and string literals do). */
    Operation(unsigned id, const char *mnemonic, Architecture arch)
        : m_ID(id), m_Mnemonic(mnemonic ? mnemonic : ""), m_Arch(arch) {}

    /** Instruction identity (one enumeration for all architectures). */
    unsigned getID() const { return m_ID; }
    Architecture getArch() const { return m_Arch; }
    /** The mnemonic; empty when the decoder of the architecture names none. */
    std::string format() const { return m_Mnemonic; }
    const char *mnemonic() const { return m_Mnemonic; }

    static const unsigned invalidID = 0xffffffffu;

private:
    unsigned m_ID;
    const char *m_Mnemonic;
    Architecture m_Arch;
};

} // namespace Brennac
} // namespace Travex

#endif
