// Operand reads and the carry bit shared by the PowerPC processors.
#ifndef OMBER_DISPATCHER_POWERPC_OPERANDS_H
#define OMBER_DISPATCHER_POWERPC_OPERANDS_H

#include "omber/semantics/DispatcherPowerpc.h"

#include <cstdint>

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace Powerpc {

/** XER's carry bit CA. */
const std::uint32_t caBit = 0x20000000;

/** Operand @p i read at 32 bits. */
inline BaseSemantics::SValuePtr operand(P::D d, P::A args, std::size_t i) {
    return d->read(args[i], 32);
}

/** XER with CA replaced by @p carry (1 bit). */
inline void writeCarry(P::D d, P::Ops ops, const BaseSemantics::SValuePtr &carry) {
    BaseSemantics::SValuePtr zero = ops->number_(32, 0), set = ops->number_(32, caBit);
    BaseSemantics::SValuePtr bit = ops->ite(carry, set, zero);
    BaseSemantics::SValuePtr mask = ops->number_(32, ~caBit);
    BaseSemantics::SValuePtr xer = ops->readRegister(d->xerReg);
    ops->writeRegister(d->xerReg, ops->or_(ops->and_(xer, mask), bit));
}

} // namespace Powerpc
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber

#endif
