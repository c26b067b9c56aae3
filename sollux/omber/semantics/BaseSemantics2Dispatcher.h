// The dispatcher base: runs one instruction through the processor registered for its kind,
// between the start and the finish of the operator set, and evaluates the instruction's
// operand expressions through the operator set.
//
// Included by BaseSemantics2.h after the operator set; not meant to be included on its own.
#ifndef OMBER_BASE_SEMANTICS2_DISPATCHER_H
#define OMBER_BASE_SEMANTICS2_DISPATCHER_H

#include "omber/semantics/BaseSemantics2.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace omber {
namespace BinaryAnalysis {
namespace InstructionSemantics2 {
namespace BaseSemantics {

class Dispatcher;
typedef boost::shared_ptr<Dispatcher> DispatcherPtr;

/** The semantics of one kind of instruction. An architecture's dispatcher makes one processor
 *  per kind when it is created; the dispatcher's processor table owns them from then on. */
class InsnProcessor {
public:
    virtual ~InsnProcessor() {}
    virtual void process(const DispatcherPtr &dispatcher, QvAsmInstruction *insn) = 0;
};

/** Runs machine instructions through the operator set.
 *
 *  An architecture derives from this class: it maps an instruction to a key (iproc_key), fills
 *  the processor table when it is created, and names its instruction-pointer and stack-pointer
 *  registers. Always owned by a DispatcherPtr, since processInstruction hands the processors
 *  the dispatcher's own shared pointer. Every operation calls the others virtually. */
class Dispatcher : public boost::enable_shared_from_this<Dispatcher> {
protected:
    RiscOperatorsPtr operators;
    const RegisterDictionary *regdict; // not owned
    std::size_t addrWidth_;            // width of addresses in bits; 0 until set
    bool resetIp_;                     // whether the instruction pointer is recomputed from
                                       // each instruction's address rather than read

    typedef std::vector<InsnProcessor *> InsnProcessors;
    InsnProcessors iproc_table; // indexed by key; a null entry means no processor

    /** Stores the three unchanged; @p operators and @p regs must not be null. */
    Dispatcher(const RiscOperatorsPtr &operators, std::size_t addrWidth,
               const RegisterDictionary *regs);

public:
    typedef DispatcherPtr Ptr;

    Dispatcher(const Dispatcher &) = delete;
    Dispatcher &operator=(const Dispatcher &) = delete;

    /** Deletes every processor still in the table. */
    virtual ~Dispatcher();

    /** A new dispatcher of the same kind. */
    virtual DispatcherPtr create(const RiscOperatorsPtr &ops, std::size_t addrWidth = 0,
                                 const RegisterDictionary *regs = nullptr) const = 0;

    /** Runs @p insn through its processor between the operator set's start and finish of the
     *  instruction. A semantics exception leaves as a plain Exception that carries the
     *  instruction (the one it already named, else @p insn); finishInstruction then does not
     *  run. */
    virtual void processInstruction(QvAsmInstruction *insn);

    /** The processor for @p insn, or null. */
    virtual InsnProcessor *iproc_lookup(QvAsmInstruction *insn);
    /** Stores @p iproc under the key of @p insn, as iproc_set does. */
    virtual void iproc_replace(QvAsmInstruction *insn, InsnProcessor *iproc);
    /** The key of @p insn: an architecture's instruction kind. */
    virtual int iproc_key(QvAsmInstruction *insn) const = 0;
    /** Stores @p iproc under @p key, growing the table as needed. A processor stored there
     *  before is neither deleted nor returned: whoever replaces it takes it back. */
    virtual void iproc_set(int key, InsnProcessor *iproc);
    /** The processor stored under @p key; null for a key outside the table. */
    virtual InsnProcessor *iproc_get(int key);

    virtual RiscOperatorsPtr get_operators() const { return operators; }
    virtual StatePtr currentState() const;
    virtual StatePtr get_state() const { return currentState(); }
    virtual SValuePtr protoval() const;
    virtual SValuePtr get_protoval() const { return protoval(); }
    virtual QvAsmInstruction *currentInstruction() const;
    virtual QvAsmInstruction *get_insn() const { return currentInstruction(); }

    virtual SValuePtr undefined_(std::size_t nbits) const;
    virtual SValuePtr unspecified_(std::size_t nbits) const;
    virtual SValuePtr number_(std::size_t nbits, std::uint64_t number) const;

    virtual const RegisterDictionary *get_register_dictionary() const { return regdict; }
    virtual void set_register_dictionary(const RegisterDictionary *dictionary) {
        regdict = dictionary;
    }

    /** The dictionary's register of that name. A missing name gives the all-zero descriptor
     *  when @p allowMissing, else an Exception; so does a width other than a non-zero
     *  @p nbits. */
    virtual const RegisterDescriptor &findRegister(const std::string &regname,
                                                   std::size_t nbits = 0,
                                                   bool allowMissing = false) const;

    virtual RegisterDescriptor instructionPointerRegister() const = 0;
    virtual RegisterDescriptor stackPointerRegister() const = 0;

    /** Writes the address of the instruction after @p insn to the instruction pointer. */
    virtual void advanceInstructionPointer(QvAsmInstruction *insn);

    /** The segment register of a memory operand; the all-zero descriptor when there is none. */
    virtual RegisterDescriptor segmentRegister(QvAsmMemoryReferenceExpression *);
    /** Hooks for architectures whose operands change registers as they are used. */
    virtual void incrementRegisters(QvAsmExpression *) {}
    virtual void decrementRegisters(QvAsmExpression *) {}

    /** The address that @p e names, @p nbits wide (0: the dispatcher's address width). */
    virtual SValuePtr effectiveAddress(QvAsmExpression *e, std::size_t nbits = 0);
    /** The value of operand @p e, @p value_nbits wide (0: the width of its type). Addresses
     *  are computed @p addr_nbits wide (0: the dispatcher's address width). */
    virtual SValuePtr read(QvAsmExpression *e, std::size_t value_nbits = 0,
                           std::size_t addr_nbits = 0);
    /** Stores @p value, unchanged in width, where operand @p e points. */
    virtual void write(QvAsmExpression *e, const SValuePtr &value, std::size_t addr_nbits = 0);

    /** Sets the address width; once set it accepts only the same width again. */
    void addressWidth(std::size_t nBits);
    std::size_t addressWidth() const { return addrWidth_; }

protected:
    /** Gives the memory of the current state byte order @p order when it states none; a memory
     *  that already states one keeps it, and no state or no memory is left alone. For an
     *  architecture's construction, where it names its usual byte order. */
    void defaultByteOrder(MemoryState::ByteOrder order);

    /** The kind of an architecture's instruction: @p insn is the instruction as the
     *  architecture's own cast gives it, which must not be null (an instruction of another
     *  architecture). */
    template <class ArchInstruction> static int instructionKind(ArchInstruction *insn) {
        assert(insn != NULL);
        return insn->get_kind();
    }

    /** An address value brought to @p nbits: sign-extended when narrower, cut when wider. */
    SValuePtr toAddressWidth(const SValuePtr &value, std::size_t nbits);

    /** The value of an extension: the low bits of its operand (read at the operand's width)
     *  widened by sign extension or by concatenating zeros. */
    SValuePtr readExtension(QvAsmExtendExpression *ext, std::size_t addr_nbits);

    /** The register that the indirect register @p ire names now, from its offset register's
     *  value. A non-concrete offset throws an Exception that carries no instruction. */
    RegisterDescriptor resolveIndirectRegister(QvAsmIndirectRegisterExpression *ire);
};

} // namespace BaseSemantics
} // namespace InstructionSemantics2
} // namespace BinaryAnalysis
} // namespace omber

#endif
