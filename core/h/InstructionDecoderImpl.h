// Stand-in for the per-architecture decoder implementations behind InstructionDecoder.
//
// The x86 and x86-64 implementation runs the table-driven decoder; the 32-bit PowerPC one
// decodes the forms the parser's PowerPC questions look at (and cuts other words); the 64-bit
// PowerPC, ARM and CUDA ones only cut fixed-width words, giving instructions with their bytes
// and no operation.
#ifndef TRAVEX_CORE_INSTRUCTIONDECODERIMPL_H
#define TRAVEX_CORE_INSTRUCTIONDECODERIMPL_H

#include "Architecture.h"
#include "Instruction.h"
#include "InstructionDecoder.h"

#include <boost/shared_ptr.hpp>

#include <functional>

namespace Travex {
namespace Brennac {

class InstructionDecoderImpl {
public:
    typedef boost::shared_ptr<InstructionDecoderImpl> Ptr;
    typedef std::function<Ptr(Architecture)> Factory;

    explicit InstructionDecoderImpl(Architecture a) : m_Arch(a) {}
    virtual ~InstructionDecoderImpl() {}

    /** Decodes the instruction at b.start, never reading at or past b.end, and advances
     *  b.start past it (by at least one byte while b.start < b.end, never past b.end). */
    virtual Instruction decode(InstructionDecoder::buffer &b) = 0;
    /** Completes an instruction whose operands were left for later. */
    virtual void doDelayedDecode(const Instruction *insn) = 0;
    virtual void setMode(bool is64) = 0;

    Architecture getArch() const { return m_Arch; }

    /** The implementation for an architecture code: the factory installed for it, else the
     *  built-in one; null for a code that names no architecture. */
    static Ptr makeDecoderImpl(Architecture a);
    /** Installs a factory for one code (an empty one restores the built-in implementation) and
     *  returns the one it replaces. Not locked: install before decoding starts. */
    static Factory setFactory(Architecture a, Factory f);

protected:
    Architecture m_Arch;
};

/** The table-driven x86 and x86-64 implementation (null for any other code). */
InstructionDecoderImpl::Ptr makeX86DecoderImpl(Architecture a);

/** The PowerPC implementation over words of the given byte order: mfspr/mtspr (mflr, mtlr),
 *  lwz, lwzu, stw, stwu, addi, addis, or (mr), cmpw, b, bl, bc, bclr, bcctr with their link
 *  forms; other words are 4-byte instructions without an operation. Null for a code that is
 *  not PowerPC. */
InstructionDecoderImpl::Ptr makePowerDecoderImpl(Architecture a, bool bigEndian);

/** Cuts words of a fixed width (4 bytes for PowerPC and ARM). A word cut short by the end of
 *  the range is an invalid instruction over the bytes that are left. */
class InstructionDecoder_fixed : public InstructionDecoderImpl {
public:
    InstructionDecoder_fixed(Architecture a, unsigned width) : InstructionDecoderImpl(a), m_Width(width) {}
    virtual Instruction decode(InstructionDecoder::buffer &b);
    virtual void doDelayedDecode(const Instruction *) {}
    virtual void setMode(bool) {}

private:
    unsigned m_Width;
};

} // namespace Brennac
} // namespace Travex

#endif
