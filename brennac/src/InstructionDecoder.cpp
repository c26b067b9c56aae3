/*
 * Keeps a byte range and hands it to the architecture's implementation, which moves the start past
 * each instruction, so repeated decode calls walk the range.
 */
#include "InstructionDecoder.h"

#include "InstructionDecoderImpl.h"

namespace Travex {
namespace Brennac {

InstructionDecoder::InstructionDecoder(const unsigned char *buffer, std::size_t len, Architecture arch)
    : m_buf(buffer, len), m_Impl(InstructionDecoderImpl::makeDecoderImpl(arch)) {
    // A missing implementation stops here, in the shared pointer's own check.
    m_Impl->setMode(arch == Arch_x86_64);
}

InstructionDecoder::InstructionDecoder(const void *buffer, std::size_t len, Architecture arch)
    : InstructionDecoder(static_cast<const unsigned char *>(buffer), len, arch) {}

InstructionDecoder::InstructionDecoder(const InstructionDecoder &o) : m_buf(o.m_buf), m_Impl(o.m_Impl) {}

InstructionDecoder::~InstructionDecoder() {}

Instruction InstructionDecoder::decode() {
    // A decoder built with len 0 has start equal to end and stops here at once.
    if (m_buf.start >= m_buf.end)
        return Instruction();
    return m_Impl->decode(m_buf);
}

Instruction InstructionDecoder::decode(const unsigned char *b) {
    // The implementation advances this local window, leaving m_buf untouched; it spans 16 bytes
    // however short the instruction is.
    buffer window(b, maxInstructionLength);
    return m_Impl->decode(window);
}

void InstructionDecoder::doDelayedDecode(const Instruction *insn) { m_Impl->doDelayedDecode(insn); }

} // namespace Brennac
} // namespace Travex
