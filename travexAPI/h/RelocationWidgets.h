// Relocation widgets of stack-frame modification and of callbacks: a copied instruction whose
// stack displacement changes, and a ready-made patch put into the relocated code.
#ifndef TRAVEX_TRAVEXAPI_RELOCATIONWIDGETS_H
#define TRAVEX_TRAVEXAPI_RELOCATIONWIDGETS_H

#include "Relocation.h"

namespace Travex {
namespace Relocation {

/** The tracker element of code that stands in for one original instruction. */
class EmulatorTracker : public TrackerElement {
public:
    EmulatorTracker(Address orig, block_instance *b, func_instance *f) : TrackerElement(orig, b, f) {}
    Address relocToOrig(Address reloc) const override;
    Address origToReloc(Address orig) const override;
    int type() const override { return 1; }
};

class StackModWidget : public Widget {
public:
    typedef boost::shared_ptr<StackModWidget> Ptr;
    /** addr must not be 0. */
    static Ptr create(Brennac::Instruction insn, Address addr, long newDisp, Architecture arch);

    Address addr() const override { return addr_; }
    unsigned size() const override { return static_cast<unsigned>(insn_.size()); }
    bool generate(const codeGen &templ, const RelocBlock *block, CodeBuffer &buffer) override;
    std::string format() const override;
    ~StackModWidget() override = default;
    TrackerElement *tracker(const RelocBlock *block) const;

private:
    StackModWidget(Brennac::Instruction insn, Address addr, long newDisp, Architecture arch)
        : insn_(std::move(insn)), addr_(addr), newDisp_(newDisp), arch_(arch) {}
    Brennac::Instruction insn_;
    Address addr_;
    long newDisp_;
    Architecture arch_;
};

/** Re-emits a copied instruction: with the new displacement while stack modifications are
 *  applied, else as its original bytes. */
class StackModPatch : public Patch {
public:
    StackModPatch(Brennac::Instruction insn, long newDisp, Architecture arch, Address addr)
        : insn_(std::move(insn)), newDisp_(newDisp), arch_(arch), addr_(addr) {}
    /** False when the instruction cannot be re-emitted, or when the x86 decoder measures it at
     *  another length than its own (the reserve would not match). */
    bool apply(codeGen &gen, CodeBuffer *buffer) override;
    unsigned estimate(codeGen &templ) override;
    ~StackModPatch() override = default;

private:
    Brennac::Instruction insn_;
    long newDisp_;
    Architecture arch_;
    Address addr_;
};

/** Puts a patch (not its own) into the relocated code. */
class CallbackWidget : public Widget {
public:
    typedef boost::shared_ptr<CallbackWidget> Ptr;
    static Ptr create(Patch *p) { return Ptr(new CallbackWidget(p)); }
    bool generate(const codeGen &templ, const RelocBlock *block, CodeBuffer &buffer) override;
    std::string format() const override { return "CallbackWidget()"; }
    TrackerElement *tracker() const { return nullptr; }
    ~CallbackWidget() override = default;

private:
    explicit CallbackWidget(Patch *p) : patch_(p) {}
    Patch *patch_;
};

} // namespace Relocation
} // namespace Travex

#endif
