/*
 * Relocates instructions whose stack displacement may have to change because the frame layout was
 * modified. The widget queues a StackModPatch together with a tracker, and the choice between
 * rewriting and copying is made when the patch is applied, once the generator's frame state is
 * known. The tracker maps the relocated code back to the one original address.
 */
#include "RelocationWidgets.h"

#include "arch-x86-codegen.h"

#include <cassert>
#include <iostream>

namespace Travex {
namespace Relocation {

StackModWidget::Ptr StackModWidget::create(Brennac::Instruction insn, Address addr, long newDisp, Architecture arch) {
    assert(addr);
    return Ptr(new StackModWidget(std::move(insn), addr, newDisp, arch));
}

bool StackModWidget::generate(const codeGen &, const RelocBlock *block, CodeBuffer &buffer) {
    if (trx_debug_reloc) {
        std::cerr << "  Generating a stackframe-sensitive memory access (" << insn_.format(0) << "," << std::hex
                  << addr_ << ", newDisp " << static_cast<unsigned long>(newDisp_) << ")" << std::dec << std::endl;
    }
    buffer.addPatch(new StackModPatch(insn_, newDisp_, arch_, addr_), tracker(block));
    return true;
}

TrackerElement *StackModWidget::tracker(const RelocBlock *block) const {
    return new EmulatorTracker(addr_, block->block(), block->func());
}

std::string StackModWidget::format() const { return "MemRel(" + insn_.format(0) + ")"; }

Address EmulatorTracker::origToReloc(Address orig) const {
    assert(orig == orig_);
    return reloc_;
}

// Any address inside the emitted bytes maps to the same original instruction: with reloc_ 0x2000
// and size_ 7, addresses 0x2000 to 0x2006 are accepted.
Address EmulatorTracker::relocToOrig(Address reloc) const {
    assert(reloc >= reloc_);
    assert(reloc < (reloc_ + size_));
    return orig_;
}

// Reserves the original size.
unsigned StackModPatch::estimate(codeGen &) { return static_cast<unsigned>(insn_.size()); }

bool StackModPatch::apply(codeGen &gen, CodeBuffer *) {
    unsigned width = gen.width();
    const unsigned char *bytes = static_cast<const unsigned char *>(insn_.ptr());
    unsigned type = 0;
    const unsigned char *opcode = nullptr;
    // Decodes the raw bytes again, in 64-bit mode when the width is 8, because modifyDisp needs
    // this record form.
    unsigned length = NS_x86::get_instruction(bytes, type, &opcode, width == 8);
    NS_x86::instruction record(bytes, type, length, opcode);
    // A length other than the one reserved for the instruction would shift what follows.
    if (length != insn_.size())
        return false;
    if (gen.modifiedStackFrame()) {
        if (trx_debug_reloc)
            std::cerr << "  Calling modifyDisp" << std::endl;
        return insnCodeGen::modifyDisp(newDisp_, record, gen, arch_, addr_);
    }
    if (trx_debug_reloc)
        std::cerr << "  Preserving orig" << std::endl;
    // With an unmodified frame the old displacement still holds, so the bytes are copied as they
    // are.
    unsigned char *out = gen.cur_ptr();
    for (unsigned i = 0; i < record.size(); ++i)
        *out++ = bytes[i];
    gen.update(out);
    return true;
}

} // namespace Relocation
} // namespace Travex
