// Stand-in: the relocation framework's widget for an instruction that needs the original
// program counter (a copied call, a read of the program counter), and the patch it leaves when
// the address is known only at layout. The emitting operations and the patch's apply step are
// the instrumentation library's (x86 and x86-64).
#ifndef TRAVEX_CORE_PCWIDGET_H
#define TRAVEX_CORE_PCWIDGET_H

#include "Relocation.h"

namespace Travex {
namespace Relocation {

class PCWidget : public Widget {
public:
    typedef boost::shared_ptr<PCWidget> Ptr;
    /** a: where the value goes (a register; any other location leaves it on the stack). */
    static Ptr create(const Brennac::Instruction &insn, Address addr, Absloc a);

    Address addr() const override { return addr_; }
    unsigned size() const override { return static_cast<unsigned>(insn_.size()); }
    Brennac::Instruction insn() const override { return insn_; }
    /** A register location gets PCtoReg, any other PCtoReturnAddr. */
    bool generate(const codeGen &templ, const RelocBlock *block, CodeBuffer &buffer) override;
    std::string format() const override;
    /** A tracker mapping the emitted bytes to the original instruction. */
    TrackerElement *tracker(const RelocBlock *block) const;

    bool PCtoReturnAddr(const codeGen &templ, const RelocBlock *block, CodeBuffer &buffer);
    bool PCtoReg(const codeGen &templ, const RelocBlock *block, CodeBuffer &buffer);

    Brennac::Instruction insn_;
    Address addr_ = 0;
    Absloc a_;
};

class IPPatch : public Patch {
public:
    enum Type { Push = 0, Reg = 1 };
    IPPatch(Type t, Address a, Register r, const Brennac::Instruction &i, block_instance *b, func_instance *f)
        : type(t), addr(a), reg(r), insn(i), block(b), func(f) {}
    bool apply(codeGen &gen, CodeBuffer *buffer) override;
    /** The bytes apply emits: on x86-64 13 to push, 14 into a register (15 for r8 and up); on
     *  x86 12 and 13. */
    unsigned estimate(codeGen &templ) override;

    Type type;
    Address addr;
    Register reg;
    Brennac::Instruction insn;
    block_instance *block;
    func_instance *func;
};

} // namespace Relocation
} // namespace Travex

#endif
