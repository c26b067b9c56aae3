#include "Instruction.h"

#include "ArchSpecificFormatters.h"

#include <algorithm>
#include <cstring>

namespace Travex {
namespace Brennac {

Instruction::Instruction() : m_Size(0), m_Arch(Arch_none), m_Valid(false), m_Raw{} {}

Instruction::Instruction(const Operation &op, std::size_t size, const unsigned char *raw,
                         Architecture arch)
    : m_Op(op), m_Size(size), m_Arch(arch), m_Valid(true), m_Raw{} {
    if (raw)
        std::memcpy(m_Raw, raw, std::min<std::size_t>(size, maxBytes));
}

Instruction Instruction::invalid(std::size_t size, const unsigned char *raw, Architecture arch) {
    Instruction i(Operation(), size, raw, arch);
    i.m_Valid = false;
    return i;
}

void Instruction::appendOperand(Expression::Ptr e, bool isRead, bool isWritten, bool isImplicit) {
    m_Operands.push_back(Operand(std::move(e), isRead, isWritten, isImplicit));
}

std::string Instruction::format() const {
    if (!m_Valid)
        return "(bad)";
    std::vector<std::string> printed;
    for (const Operand &o : m_Operands)
        if (!o.isImplicit())
            printed.push_back(o.format(m_Arch));
    const std::string operands = ArchSpecificFormatter::getFormatter(m_Arch).getInstructionString(printed);
    const std::string &mnemonic = m_Op.format();
    if (operands.empty())
        return mnemonic;
    return mnemonic.empty() ? operands : mnemonic + " " + operands;
}

} // namespace Brennac
} // namespace Travex
