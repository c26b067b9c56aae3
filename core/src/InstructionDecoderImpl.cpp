#include "InstructionDecoderImpl.h"

#include "ArchitectureTable.h"

#include <boost/make_shared.hpp>

namespace Travex {
namespace Brennac {

namespace {

ArchitectureTable<InstructionDecoderImpl::Factory> &factories() {
    // Never freed: decoders may be made from destructors of static objects.
    static auto *const table = new ArchitectureTable<InstructionDecoderImpl::Factory>;
    return *table;
}

} // namespace

InstructionDecoderImpl::Factory InstructionDecoderImpl::setFactory(Architecture a, Factory f) {
    return factories().set(a, std::move(f));
}

InstructionDecoderImpl::Ptr InstructionDecoderImpl::makeDecoderImpl(Architecture a) {
    if (const Factory *installed = factories().find(a))
        return (*installed)(a);
    switch (a) {
    case Arch_ppc32:
        // 32-bit PowerPC code is big-endian (powerpc-linux-gnu objects).
        return makePowerDecoderImpl(a, true);
    case Arch_ppc64:
    case Arch_aarch32:
    case Arch_aarch64:
        return boost::make_shared<InstructionDecoder_fixed>(a, 4);
    case Arch_cuda:
        // The code this toolkit meets in GPU objects comes in 8-byte instruction words.
        return boost::make_shared<InstructionDecoder_fixed>(a, 8);
    case Arch_x86:
    case Arch_x86_64:
        return makeX86DecoderImpl(a);
    default:
        return Ptr();
    }
}

Instruction InstructionDecoder_fixed::decode(InstructionDecoder::buffer &b) {
    if (b.start >= b.end)
        return Instruction();
    const std::size_t left = static_cast<std::size_t>(b.end - b.start);
    const unsigned char *at = b.start;
    if (left < m_Width) {
        b.start = b.end;
        return Instruction::invalid(left, at, m_Arch);
    }
    b.start += m_Width;
    return Instruction(Operation(Operation::invalidID, "", m_Arch), m_Width, at, m_Arch);
}

} // namespace Brennac
} // namespace Travex
