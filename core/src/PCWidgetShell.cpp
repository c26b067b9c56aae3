// The relocation framework's PC widget: creation, dispatch, text and tracker, and the reserve
// of its patch. The emitting operations are the instrumentation library's, so this goes in
// with them.
#include "PCWidget.h"

namespace Travex {
namespace Relocation {

namespace {

// The tracker of a PC widget's bytes: all of them stand for the one original instruction.
class PCTracker : public TrackerElement {
public:
    using TrackerElement::TrackerElement;
    Address relocToOrig(Address) const override { return orig_; }
    Address origToReloc(Address) const override { return reloc_; }
    int type() const override { return 1; }
};

} // namespace

PCWidget::Ptr PCWidget::create(const Brennac::Instruction &insn, Address addr, Absloc a) {
    Ptr w(new PCWidget);
    w->insn_ = insn;
    w->addr_ = addr;
    w->a_ = a;
    return w;
}

bool PCWidget::generate(const codeGen &templ, const RelocBlock *block, CodeBuffer &buffer) {
    return a_.type() == Absloc::Register ? PCtoReg(templ, block, buffer) : PCtoReturnAddr(templ, block, buffer);
}

std::string PCWidget::format() const { return "PCWidget(" + insn_.format(0) + ")"; }

TrackerElement *PCWidget::tracker(const RelocBlock *block) const {
    return new PCTracker(addr_, block->block(), block->func());
}

unsigned IPPatch::estimate(codeGen &templ) {
    bool wide = templ.getArch() == Arch_x86_64;
    if (type == Push)
        return wide ? 13 : 12;
    return wide ? (reg >= 8 ? 15 : 14) : 13;
}

} // namespace Relocation
} // namespace Travex
