// The front end through which every caller decodes machine code, one instruction per call.
#ifndef TRAVEX_BRENNAC_INSTRUCTIONDECODER_H
#define TRAVEX_BRENNAC_INSTRUCTIONDECODER_H

#include "Architecture.h"
#include "Instruction.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>

namespace Travex {
namespace Brennac {

class InstructionDecoderImpl;

class InstructionDecoder {
public:
    /** Bytes [start, end) that an implementation reads and advances start over. */
    struct buffer {
        const unsigned char *start;
        const unsigned char *end;
        buffer(const unsigned char *b, std::size_t len) : start(b), end(b + len) {}
        buffer(const unsigned char *b, const unsigned char *e) : start(b), end(e) {}
    };

    /** Every x86 instruction fits this window; decode(b) reads at most this much. */
    static const unsigned int maxInstructionLength = 16;

    /** Decodes the len bytes at buffer as code of arch (x86-64 puts the implementation in
     *  64-bit mode). */
    InstructionDecoder(const unsigned char *buffer, std::size_t len, Architecture arch);
    InstructionDecoder(const void *buffer, std::size_t len, Architecture arch);
    /** Same range and cursor; shares the implementation (so does assignment). */
    InstructionDecoder(const InstructionDecoder &o);
    InstructionDecoder &operator=(const InstructionDecoder &o) = default;
    ~InstructionDecoder();

    /** The next instruction, advancing past it; the empty instruction once the range is
     *  used up (nothing is read then). */
    Instruction decode();
    /** The instruction in the 16 readable bytes at b; the decoder's own cursor stays. */
    Instruction decode(const unsigned char *b);
    /** Completes an instruction whose operands were left for later. */
    void doDelayedDecode(const Instruction *insn);

    /** First byte not yet decoded, and one past the range. */
    const unsigned char *cursor() const { return m_buf.start; }
    const unsigned char *rangeEnd() const { return m_buf.end; }

private:
    buffer m_buf;
    boost::shared_ptr<InstructionDecoderImpl> m_Impl;
};

} // namespace Brennac
} // namespace Travex

#endif
