// Stand-in: the instrumenter's relocation framework and code generator as the relocation
// widgets use them. Widgets and patches are the framework's bases; a code buffer records
// position-independent bytes and patches with their tracker elements, then lays them out in
// order at a base address, applying each patch where it lands. A code generator is a byte
// buffer of a fixed capacity at an address.
#ifndef TRAVEX_CORE_RELOCATION_H
#define TRAVEX_CORE_RELOCATION_H

#include "Absloc.h"
#include "Address.h"
#include "Architecture.h"
#include "CFG.h"
#include "Instruction.h"
#include "Instrumenter.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace NS_x86 {
class instruction;
}

/** The relocation debug flag. */
extern int trx_debug_reloc;

/** Writes code into a buffer of fixed capacity that will run at base. */
class codeGen {
public:
    explicit codeGen(std::size_t capacity, Travex::Architecture arch = Travex::Arch_x86_64, Travex::Address base = 0)
        : buf_(capacity), arch_(arch), base_(base) {}
    /** 4 or 8: the address width of the generated code. */
    unsigned width() const { return arch_ == Travex::Arch_x86 ? 4 : 8; }
    Travex::Architecture getArch() const { return arch_; }
    /** Where the next byte goes. */
    unsigned char *cur_ptr() { return buf_.data() + used_; }
    /** Commits the bytes written up to end (which must lie in the buffer). */
    void update(unsigned char *end);
    /** The address at which the next byte will run. */
    Travex::Address currAddr() const { return base_ + used_; }
    std::size_t used() const { return used_; }
    const unsigned char *start_ptr() const { return buf_.data(); }
    std::vector<unsigned char> bytes() const { return {buf_.begin(), buf_.begin() + used_}; }
    AddressSpace *addrSpace() const { return as_; }
    void setAddrSpace(AddressSpace *as) { as_ = as; }
    /** Whether this generation applies stack-frame modifications. */
    bool modifiedStackFrame() const { return stackMods_; }
    void setModifiedStackFrame(bool m) { stackMods_ = m; }

private:
    std::vector<unsigned char> buf_;
    std::size_t used_ = 0;
    Travex::Architecture arch_;
    Travex::Address base_;
    AddressSpace *as_ = nullptr;
    bool stackMods_ = false;
};

namespace insnCodeGen {
/** Pushes a 64-bit constant: push of its low half (sign-extended), then a move of its high half
 *  over the upper word. */
void generatePush64(codeGen &gen, std::uint64_t value);
/** Emits the x86 instruction with its ModR/M memory displacement replaced by newDisp (8-bit
 *  form when it fits and the old form allows, else 32-bit). False, with nothing emitted, for an
 *  instruction without such a displacement, an EVEX one, or a value beyond 32 bits. */
bool modifyDisp(long newDisp, NS_x86::instruction &insn, codeGen &gen, Travex::Architecture arch,
                Travex::Address addr);
} // namespace insnCodeGen

/** A register in the code generator's numbering; -1 is none. */
typedef int Register;

/** The code generator's number (0 to 15) of a general-purpose register of x86 or x86-64; -1
 *  for any other register. upcast is set when a narrower register names its full one. */
int convertRegID(Travex::MachRegister reg, bool &upcast);

namespace Travex {
namespace Relocation {

class CodeBuffer;
class RelocBlock;
class RelocGraph;

/** Maps relocated bytes back to the original code. */
class TrackerElement {
public:
    TrackerElement(Address orig, block_instance *b, func_instance *f);
    virtual ~TrackerElement() = default;
    virtual Address relocToOrig(Address reloc) const = 0;
    virtual Address origToReloc(Address orig) const = 0;
    virtual int type() const = 0;
    virtual bool mergeable() const { return true; }

    Address orig() const { return orig_; }
    Address reloc() const { return reloc_; }
    unsigned size() const { return size_; }
    block_instance *block() const { return block_; }
    func_instance *func() const { return func_; }
    void setReloc(Address r) { reloc_ = r; }
    void setSize(unsigned s) { size_ = s; }

protected:
    Address orig_;
    Address reloc_ = 0;
    unsigned size_ = 0;
    block_instance *block_;
    func_instance *func_;
};

class Widget {
public:
    typedef boost::shared_ptr<Widget> Ptr;
    virtual Address addr() const { return 0; }
    virtual unsigned size() const { return 0; }
    virtual Brennac::Instruction insn() const { return Brennac::Instruction(); }
    virtual bool generate(const codeGen &templ, const RelocBlock *block, CodeBuffer &buffer) = 0;
    virtual std::string format() const = 0;
    virtual ~Widget() = default;
};

class Patch {
public:
    virtual bool apply(codeGen &gen, CodeBuffer *buffer) = 0;
    virtual unsigned estimate(codeGen &templ) = 0;
    virtual ~Patch() = default;
};

/** One block of the relocation graph: the instrumenter's block and function, an identifier and
 *  the next block of the graph. */
class RelocBlock {
public:
    RelocBlock(int id, block_instance *b, func_instance *f) : id_(id), block_(b), func_(f) {}
    int id() const { return id_; }
    block_instance *block() const { return block_; }
    func_instance *func() const { return func_; }
    RelocBlock *next() const { return next_; }
    void setNext(RelocBlock *n) { next_ = n; }

private:
    int id_;
    block_instance *block_;
    func_instance *func_;
    RelocBlock *next_ = nullptr;
};

class RelocGraph {
public:
    RelocBlock *begin() const { return head; }
    RelocBlock *head = nullptr;
};

/** An end of a relocation edge (a block, an address, ...). */
class TargetInt {
public:
    virtual ~TargetInt() = default;
};

/** Position-independent bytes and patches, laid out later in the order they were added. */
class CodeBuffer {
public:
    ~CodeBuffer();
    void addPIC(const std::vector<unsigned char> &bytes, TrackerElement *t);
    void addPIC(const codeGen &gen, TrackerElement *t);
    /** Takes the patch and the tracker (which may be null). */
    void addPatch(Patch *p, TrackerElement *t);

    /** Writes every piece at gen's position in turn; a tracker learns where its piece went and
     *  how many bytes it took. False when a patch fails (the layout stops there). */
    bool layout(codeGen &gen);
    /** The reserve that pieces need: their lengths, a patch's estimate. */
    unsigned estimate(codeGen &templ) const;

    struct Piece {
        std::vector<unsigned char> bytes;
        Patch *patch;
        TrackerElement *tracker;
    };
    std::vector<Piece> pieces;
};

} // namespace Relocation
} // namespace Travex

#endif
