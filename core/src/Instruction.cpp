#include "Instruction.h"

#include "ArchSpecificFormatters.h"
#include "BinaryFunction.h"
#include "Immediate.h"
#include "Register.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Travex {
namespace Brennac {

Instruction::Instruction() : m_Size(0), m_Arch(Arch_none), m_Valid(false), m_Raw{} {}

Instruction::Instruction(const Operation &op, std::size_t size, const unsigned char *raw,
                         Architecture arch)
    : m_Op(op), m_Size(size), m_Arch(arch), m_Valid(true), m_Raw{} {
    if (raw)
        std::memcpy(m_Raw, raw, std::min<std::size_t>(size, maxBytes));
    // Most instructions have at most four operands: one allocation for them.
    m_Operands.reserve(4);
}

Instruction Instruction::invalid(std::size_t size, const unsigned char *raw, Architecture arch) {
    Instruction i(Operation(), size, raw, arch);
    i.m_Valid = false;
    return i;
}

void Instruction::appendOperand(Expression::Ptr e, bool isRead, bool isWritten, bool isImplicit) {
    m_Operands.emplace_back(std::move(e), isRead, isWritten, isImplicit);
}

std::string Instruction::format() const { return formatAt(nullptr); }

std::string Instruction::format(std::uint64_t addr) const { return formatAt(&addr); }

bool Instruction::relativeTarget(const Operand &op, std::uint64_t addr, std::uint64_t &target) const {
    auto sum = boost::dynamic_pointer_cast<BinaryFunction>(op.getValue());
    if (!sum || !sum->isAdd())
        return false;
    auto pc = boost::dynamic_pointer_cast<RegisterAST>(sum->arg1());
    auto offset = boost::dynamic_pointer_cast<Immediate>(sum->arg2());
    if (!pc || !offset || pc->getID() != MachRegister::getPC(m_Arch))
        return false;
    // Relative to the end of the instruction, cut to the width of the pc.
    target = addr + m_Size + offset->eval().convert();
    if (pc->getID().size() == 4)
        target &= 0xffffffffu;
    return true;
}

std::string Instruction::formatAt(const std::uint64_t *addr) const {
    if (!m_Valid)
        return "(bad)";
    std::vector<std::string> printed;
    printed.reserve(m_Operands.size());
    for (const Operand &o : m_Operands) {
        if (o.isImplicit())
            continue;
        std::uint64_t target;
        if (addr && relativeTarget(o, *addr, target)) {
            char buf[2 + 16 + 1];
            std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(target));
            printed.push_back(buf);
        } else {
            printed.push_back(o.format(m_Arch));
        }
    }
    std::string operands = ArchSpecificFormatter::getFormatter(m_Arch).getInstructionString(std::move(printed));
    const char *mnemonic = m_Op.mnemonic();
    if (operands.empty())
        return mnemonic;
    if (!*mnemonic)
        return operands;
    const std::size_t length = std::strlen(mnemonic);
    std::string text;
    text.reserve(length + 1 + operands.size());
    text.append(mnemonic, length);
    text += ' ';
    text += operands;
    return text;
}

} // namespace Brennac
} // namespace Travex
