// The PowerPC dispatcher: runs one 32-bit PowerPC instruction of the instruction IR through the
// processor registered for its kind, over any operator set. The model is 32-bit: general
// registers are read and written at 32 bits and addresses are computed at 32 bits.
//
// Condition register fields. record and the compares write a field as the 4-bit value LT (8),
// GT (4), EQ (2), SO (1), most significant first, while the register dictionary places a
// field's bits lt first from offset 4k. The symbolic-evaluation state keeps the field and its
// bits as locations of their own, so the two agree there; a state that shares storage between
// a field and its bits would see the bits in the other order.
//
// Failures. A wrong operand count throws BaseSemantics::Exception before anything is written;
// an operand of the wrong shape (a field, a condition bit, a general register, a constant), a
// dispatcher of another kind or an instruction the operators are not processing stops the
// program: the producer of the IR guarantees them.
#ifndef OMBER_DISPATCHER_POWERPC_H
#define OMBER_DISPATCHER_POWERPC_H

#include "omber/semantics/BaseSemantics2.h"

#include "QvAsmInstruction.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <vector>

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {

class DispatcherPowerpc;
typedef boost::shared_ptr<DispatcherPowerpc> DispatcherPowerpcPtr;

namespace Powerpc {

/** Base of the PowerPC processors. Holds no data. */
class P : public BaseSemantics::InsnProcessor {
public:
    typedef DispatcherPowerpc *D;
    typedef BaseSemantics::RiscOperators *Ops;
    typedef QvAsmPowerpcInstruction *I;
    typedef const std::vector<QvAsmExpression *> &A;

    virtual ~P() {}

    /** Advances the instruction pointer past @p insn (so that "iar" holds the next
     *  instruction's address) and calls p with the instruction's operands. */
    virtual void process(const BaseSemantics::DispatcherPtr &dispatcher, QvAsmInstruction *insn);

    /** The instruction's semantics. */
    virtual void p(D d, Ops ops, I insn, A args) = 0;

    /** Throws Exception "instruction must have N argument(s)" unless @p args has @p nargs
     *  elements. */
    void assert_args(I insn, A args, std::size_t nargs);
};

// The processor classes that are built, from the rows of the table; a class with a flag takes
// it in its constructor.
#define TRAVEX_POWERPC_DECLARE_none(cls)                                                           \
    class cls : public P {                                                                         \
    public:                                                                                        \
        virtual ~cls() {}                                                                          \
        virtual void p(D d, Ops ops, I insn, A args);                                              \
    };
#define TRAVEX_POWERPC_DECLARE_FLAG(cls, flag)                                                     \
    class cls : public P {                                                                         \
        bool flag;                                                                                 \
                                                                                                   \
    public:                                                                                        \
        explicit cls(bool flag) : flag(flag) {}                                                    \
        virtual ~cls() {}                                                                          \
        virtual void p(D d, Ops ops, I insn, A args);                                              \
    };
#define TRAVEX_POWERPC_DECLARE_record_off(cls) TRAVEX_POWERPC_DECLARE_FLAG(cls, recordFlag)
#define TRAVEX_POWERPC_DECLARE_record_on(cls) TRAVEX_POWERPC_DECLARE_FLAG(cls, recordFlag)
#define TRAVEX_POWERPC_DECLARE_link_off(cls) TRAVEX_POWERPC_DECLARE_FLAG(cls, linkFlag)
#define TRAVEX_POWERPC_DECLARE_link_on(cls) TRAVEX_POWERPC_DECLARE_FLAG(cls, linkFlag)
#define TRAVEX_POWERPC_DECLARE_built(cls, flag) TRAVEX_POWERPC_DECLARE_##flag(cls)
#define TRAVEX_POWERPC_DECLARE_built_again(cls, flag)
#define TRAVEX_POWERPC_DECLARE_pending(cls, flag)
#define TRAVEX_POWERPC_DECLARE_pending_again(cls, flag)
#define TRAVEX_POWERPC_PROCESSOR(kind, cls, flag, state) TRAVEX_POWERPC_DECLARE_##state(cls, flag)
#include "omber/semantics/DispatcherPowerpcProcessors.def"
#undef TRAVEX_POWERPC_PROCESSOR
#undef TRAVEX_POWERPC_DECLARE_built
#undef TRAVEX_POWERPC_DECLARE_built_again
#undef TRAVEX_POWERPC_DECLARE_pending
#undef TRAVEX_POWERPC_DECLARE_pending_again
#undef TRAVEX_POWERPC_DECLARE_none
#undef TRAVEX_POWERPC_DECLARE_FLAG
#undef TRAVEX_POWERPC_DECLARE_record_off
#undef TRAVEX_POWERPC_DECLARE_record_on
#undef TRAVEX_POWERPC_DECLARE_link_off
#undef TRAVEX_POWERPC_DECLARE_link_on

} // namespace Powerpc

class DispatcherPowerpc : public BaseSemantics::Dispatcher {
protected:
    DispatcherPowerpc(const BaseSemantics::RiscOperatorsPtr &ops, std::size_t addrWidth,
                      const RegisterDictionary *regs);

public:
    typedef DispatcherPowerpcPtr Ptr;

    // Looked up by name once per dictionary (regcache_init); empty until then.
    RegisterDescriptor iarReg, lrReg, xerReg, crReg, cr0Reg, ctrReg;

    virtual ~DispatcherPowerpc() {}

    /** A new PowerPC dispatcher over @p ops. A width of 0 takes this dispatcher's width, and 32
     *  when that is 0 too; a null @p regs takes this dispatcher's dictionary, and the PowerPC
     *  dictionary when it has none. The register cache, the processor table and the byte order
     *  of the current state's memory are then set. */
    virtual BaseSemantics::DispatcherPtr create(const BaseSemantics::RiscOperatorsPtr &ops,
                                                std::size_t addrWidth = 0,
                                                const RegisterDictionary *regs = nullptr) const;
    /** What create makes on a prototype of width 0 without a dictionary: the first dispatcher,
     *  from which the others are made. */
    static DispatcherPowerpcPtr instance(const BaseSemantics::RiscOperatorsPtr &ops,
                                         std::size_t addrWidth = 0,
                                         const RegisterDictionary *regs = nullptr);
    /** The dispatcher as a PowerPC one; it must be one. */
    static DispatcherPowerpcPtr promote(const BaseSemantics::DispatcherPtr &d);

    /** The instruction's PowerPC kind; @p insn must be a PowerPC instruction. */
    virtual int iproc_key(QvAsmInstruction *insn) const;
    /** Stores the dictionary and looks the cached registers up in it again. */
    virtual void set_register_dictionary(const RegisterDictionary *regdict);
    virtual RegisterDescriptor instructionPointerRegister() const { return iarReg; }
    /** "r1", looked up in the current dictionary on every call. */
    virtual RegisterDescriptor stackPointerRegister() const;

    /** The base's address brought to the address width. The symbolic-evaluation operators'
     *  values report 64 bits whatever they hold, so the base's own extension cannot make an
     *  address the memory accesses accept at 32 bits; unsignedExtend gives the value that width
     *  without a new node. */
    virtual BaseSemantics::SValuePtr effectiveAddress(QvAsmExpression *e, std::size_t nbits = 0);

    /** Sets condition register field 0 from a 32-bit result: LT when bit 31 is set, EQ when it
     *  is zero (zero wins), GT otherwise, and SO copied from XER bit 31. */
    virtual void record(const BaseSemantics::SValuePtr &result);

    void regcache_init();
    void iproc_init();
    void memory_init();
};

} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber

#endif
