#include "Instruction.h"

#include "ArchSpecificFormatters.h"
#include "BinaryFunction.h"
#include "Dereference.h"
#include "Immediate.h"
#include "NodePool.h"
#include "Register.h"
#include "arch-x86.h"
#include "arch-x86-flags.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <thread>
#include <typeinfo>
#include <type_traits>

namespace Travex {
namespace Brennac {

namespace {

Expression::Ptr buildPart(const Instruction::Part *parts, unsigned i);

/** The tree of part i, children first; a leaf without a call. */
inline Expression::Ptr buildChild(const Instruction::Part *parts, unsigned i) {
    const Instruction::Part &p = parts[i];
    if (p.kind == Instruction::Part::reg)
        return NodePool::make<RegisterAST>(MachRegister(p.machReg));
    if (p.kind == Instruction::Part::imm)
        return NodePool::make<Immediate>(Result(static_cast<Result_Type>(p.type), p.value));
    return buildPart(parts, i);
}

/** The tree of a part that has children, children first. */
Expression::Ptr buildPart(const Instruction::Part *parts, unsigned i) {
    const Instruction::Part &p = parts[i];
    const Result_Type type = static_cast<Result_Type>(p.type);
    switch (p.kind) {
    case Instruction::Part::reg:
    case Instruction::Part::imm:
        return buildChild(parts, i);
    case Instruction::Part::add:
    case Instruction::Part::mult: {
        assert(p.left < i && p.right < i && "operand part before its children");
        Expression::Ptr left = buildChild(parts, p.left);
        Expression::Ptr right = buildChild(parts, p.right);
        return NodePool::make<BinaryFunction>(std::move(left), std::move(right), type,
                                              p.kind == Instruction::Part::add ? BinaryFunction::add
                                                                               : BinaryFunction::mult);
    }
    case Instruction::Part::deref:
        assert(p.left < i && "operand part before its children");
        return NodePool::make<Dereference>(buildChild(parts, p.left), type, MachRegister(p.machReg));
    }
    assert(!"unknown operand part");
    return Expression::Ptr();
}

/** Appends the trees of described operands to operands. Each part belongs to one operand, and
 *  its children come before it. */
void buildOperands(std::vector<Operand> &operands, const Instruction::Part *parts, unsigned nParts,
                   const Instruction::PartOperand *ops, unsigned nOps) {
    assert(nParts <= Instruction::maxDescribedParts && "too many operand parts");
    for (unsigned k = 0; k < nOps; ++k) {
        assert(ops[k].root < nParts && "operand without its part");
        operands.emplace_back(buildChild(parts, ops[k].root), ops[k].read, ops[k].written, ops[k].implicit);
    }
    (void)nParts;
}

// Operand lists of instructions that are gone, cleared, kept by each thread for the next
// instructions' operands: a sweep that asks every instruction for its operands then makes no
// heap call for the lists. Only short lists are kept, and only a few of them.
constexpr std::size_t spareCapacity = 8;
constexpr unsigned spareCount = 8;

struct SpareLists {
    std::vector<Operand> lists[spareCount];
    unsigned count = 0;
    ~SpareLists();
};

// Plain data, readable while the thread's other objects are destroyed: set once the spares are
// gone, so that instructions destroyed after them free their lists as before.
thread_local bool sparesGone;

SpareLists::~SpareLists() { sparesGone = true; }

SpareLists &spares() {
    thread_local SpareLists s;
    return s;
}

/** The first k and the last k of n elements (k <= n <= 2k): two copies of known size. */
template <std::size_t K, class T> inline void copyEnds(T *to, const T *from, std::size_t n) {
    std::memcpy(to, from, K * sizeof(T));
    std::memcpy(to + n - K, from + n - K, K * sizeof(T));
}

/** Copies n elements as memcpy does; the few that operand parts and short texts have by moves of
 *  known size within both ranges, without a call. */
template <class T> inline void copyFew(T *to, const T *from, std::size_t n) {
    static_assert(std::is_trivially_copyable<T>::value, "copied as bytes");
    if (n > 16)
        std::memcpy(to, from, n * sizeof(T));
    else if (n >= 8)
        copyEnds<8>(to, from, n);
    else if (n >= 4)
        copyEnds<4>(to, from, n);
    else if (n >= 2)
        copyEnds<2>(to, from, n);
    else if (n == 1)
        *to = *from;
}

/** Gives the storage of a list that is no longer needed to the spares, or frees it. */
void retireStorage(std::vector<Operand> &list) noexcept {
    list.clear();
    if (list.capacity() <= spareCapacity && !sparesGone) {
        SpareLists &s = spares();
        if (s.count < spareCount) {
            s.lists[s.count++].swap(list);
            return;
        }
    }
    std::vector<Operand>().swap(list);
}

/** As retireStorage, for a list that may have none (most instructions never build theirs). */
inline void retire(std::vector<Operand> &list) noexcept {
    if (list.capacity() != 0)
        retireStorage(list);
}

/** Storage for a list of n operands: a spare when one is big enough. */
void provideStorage(std::vector<Operand> &list, std::size_t n) {
    if (list.empty() && n <= spareCapacity && !sparesGone) {
        SpareLists &s = spares();
        if (s.count > 0)
            list.swap(s.lists[--s.count]);
    }
    list.reserve(n);
}

/** As provideStorage, for a list that mostly has room (an instruction keeps its list's storage
 *  when the next one is moved into it). */
inline void provide(std::vector<Operand> &list, std::size_t n) {
    if (list.capacity() < n)
        provideStorage(list, n);
}

/** Where a pc-relative offset leads from the instruction at addr: relative to its end (for
 *  PowerPC, whose pc reads as the instruction's own address, to its start), cut to the width
 *  of the pc. */
std::uint64_t reach(std::uint64_t addr, std::size_t size, std::uint64_t offset, MachRegister pc) {
    const Architecture arch = pc.getArchitecture();
    const bool fromStart = arch == Arch_ppc32 || arch == Arch_ppc64;
    std::uint64_t target = addr + (fromStart ? 0 : size) + offset;
    if (pc.size() == 4)
        target &= 0xffffffffu;
    return target;
}

std::string hexAddress(std::uint64_t target) {
    char buf[2 + 16 + 1];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(target));
    return buf;
}

} // namespace

Instruction::Instruction()
    : m_State(treesBuilt), m_PartCount(0), m_PartOperandCount(0), m_Size(0), m_Arch(Arch_none),
      m_Valid(false), m_Raw{} {}

Instruction::Instruction(const Operation &op, std::size_t size, const unsigned char *raw,
                         Architecture arch)
    : m_Op(op), m_State(treesBuilt), m_PartCount(0), m_PartOperandCount(0), m_Size(size),
      m_Arch(arch), m_Valid(true), m_Raw{} {
    if (raw)
        copyFew(m_Raw, raw, std::min<std::size_t>(size, maxBytes));
}

Instruction::Instruction(const Instruction &o)
    : m_Op(o.m_Op), m_Decorations(o.m_Decorations), m_Operands(o.operands()), m_State(treesBuilt), m_PartCount(0),
      m_PartOperandCount(0), m_Size(o.m_Size), m_Arch(o.m_Arch), m_Valid(o.m_Valid) {
    std::memcpy(m_Raw, o.m_Raw, sizeof m_Raw);
    takeParts(o);
}

Instruction::Instruction(Instruction &&o) noexcept
    : m_Op(o.m_Op), m_Decorations(o.m_Decorations), m_Operands(std::move(o.m_Operands)), m_State(treesBuilt), m_PartCount(0),
      m_PartOperandCount(0), m_Size(o.m_Size), m_Arch(o.m_Arch), m_Valid(o.m_Valid) {
    std::memcpy(m_Raw, o.m_Raw, sizeof m_Raw);
    takeParts(o);
}

Instruction::~Instruction() { retire(m_Operands); }

Instruction &Instruction::operator=(const Instruction &o) {
    if (this != &o) {
        m_Operands = o.operands();
        takeParts(o);
        m_Op = o.m_Op;
        m_Decorations = o.m_Decorations;
        m_Size = o.m_Size;
        m_Arch = o.m_Arch;
        m_Valid = o.m_Valid;
        std::memcpy(m_Raw, o.m_Raw, sizeof m_Raw);
    }
    return *this;
}

Instruction &Instruction::operator=(Instruction &&o) noexcept {
    if (this != &o) {
        if (o.m_Operands.empty()) {
            // The list keeps its storage for this instruction's own trees, if it asks for them.
            m_Operands.clear();
        } else {
            // The old list's storage goes to the spares for the next instruction that needs one.
            retire(m_Operands);
            m_Operands.swap(o.m_Operands);
        }
        m_Op = o.m_Op;
        m_Decorations = o.m_Decorations;
        m_Size = o.m_Size;
        m_Arch = o.m_Arch;
        m_Valid = o.m_Valid;
        std::memcpy(m_Raw, o.m_Raw, sizeof m_Raw);
        takeParts(o);
    }
    return *this;
}

void Instruction::takeParts(const Instruction &o) {
    // Trees built from the parts keep them too: the text is written from the parts while they
    // still describe the operands.
    const unsigned char state = o.m_State.load(std::memory_order_acquire);
    m_PartCount = o.m_PartCount;
    m_PartOperandCount = o.m_PartOperandCount;
    // Copies of known size are a few vector moves, no call: most instructions have at most
    // half the parts.
    if (m_PartCount <= maxParts / 2)
        std::memcpy(m_Parts, o.m_Parts, sizeof m_Parts / 2);
    else
        std::memcpy(m_Parts, o.m_Parts, sizeof m_Parts);
    std::memcpy(m_PartOperands, o.m_PartOperands, sizeof m_PartOperands);
    m_State.store(state == treesBuilt ? treesBuilt : described, std::memory_order_relaxed);
}

Instruction Instruction::invalid(std::size_t size, const unsigned char *raw, Architecture arch) {
    Instruction i(Operation(), size, raw, arch);
    i.m_Valid = false;
    return i;
}

void Instruction::appendOperand(Expression::Ptr e, bool isRead, bool isWritten, bool isImplicit) {
    operands();
    m_Operands.emplace_back(std::move(e), isRead, isWritten, isImplicit);
}

void Instruction::describeOperands(const Part *parts, unsigned nParts, const PartOperand *ops, unsigned nOps) {
    assert(m_State.load(std::memory_order_relaxed) == treesBuilt && m_Operands.empty() &&
           "operands are described once, before any other");
    if (nOps == 0)
        return;
    if (nParts > maxParts || nOps > maxPartOperands) {
        // Rarely needed: built at once rather than kept.
        provide(m_Operands, nOps);
        buildOperands(m_Operands, parts, nParts, ops, nOps);
        return;
    }
    m_PartCount = static_cast<unsigned char>(nParts);
    m_PartOperandCount = static_cast<unsigned char>(nOps);
    copyFew(m_Parts, parts, nParts);
    copyFew(m_PartOperands, ops, nOps);
    m_State.store(described, std::memory_order_relaxed);
}

void Instruction::buildTrees() const {
    for (;;) {
        unsigned char state = m_State.load(std::memory_order_acquire);
        if (state == treesBuilt)
            return;
        if (state == described &&
            m_State.compare_exchange_weak(state, building, std::memory_order_acquire, std::memory_order_relaxed)) {
            try {
                provide(m_Operands, m_PartOperandCount);
                buildOperands(m_Operands, m_Parts, m_PartCount, m_PartOperands, m_PartOperandCount);
            } catch (...) {
                m_Operands.clear();
                m_State.store(described, std::memory_order_release);
                throw;
            }
            m_State.store(treesBuilt, std::memory_order_release);
            return;
        }
        // Another thread is building them.
        if (state == building)
            std::this_thread::yield();
    }
}

bool Instruction::readsMemory() const { return accessesMemory(false); }

bool Instruction::writesMemory() const { return accessesMemory(true); }

bool Instruction::accessesMemory(bool store) const {
    if (m_Decorations.stack == (store ? Decorations::stackWrite : Decorations::stackRead))
        return true;
    for (const Operand &o : operands())
        if (store ? o.writesMemory() : o.readsMemory())
            return true;
    return false;
}

namespace {

/** The flags the x86 flag table gives the identity, read or written; null for none. */
const std::vector<MachRegister> *flagsOf(unsigned id, Architecture arch, bool written) {
    if (arch != Arch_x86 && arch != Arch_x86_64)
        return nullptr;
    const NS_x86::flagTable &table = NS_x86::ia32_instruction::getFlagTable();
    auto found = table.find(static_cast<entryID>(id));
    if (found == table.end())
        return nullptr;
    return written ? &found->second.writtenFlags : &found->second.readFlags;
}

} // namespace

void Instruction::getReadSet(std::set<RegisterAST::Ptr> &regs) const { getSet(regs, false); }

void Instruction::getWriteSet(std::set<RegisterAST::Ptr> &regs) const { getSet(regs, true); }

void Instruction::getSet(std::set<RegisterAST::Ptr> &regs, bool written) const {
    for (const Operand &o : operands())
        if (written)
            o.getWriteSet(regs);
        else
            o.getReadSet(regs);
    // A stack access moves the stack pointer, which it reads to find the slot.
    if (m_Decorations.stack != Decorations::noStack)
        Operand::addRegister(regs, NodePool::make<RegisterAST>(MachRegister::getStackPointer(m_Arch)));
    if (m_Valid)
        if (const std::vector<MachRegister> *flags = flagsOf(m_Op.getID(), m_Arch, written))
            for (MachRegister f : *flags)
                Operand::addRegister(regs, NodePool::make<RegisterAST>(f));
}

bool Instruction::isRead(MachRegister r) const { return inSet(r, false); }

bool Instruction::isWritten(MachRegister r) const { return inSet(r, true); }

// Whether the set getSet gives holds a register of identity r, without making the set.
bool Instruction::inSet(MachRegister r, bool written) const {
    for (const Operand &o : operands())
        if (o.inSet(r, written))
            return true;
    if (m_Decorations.stack != Decorations::noStack && r == MachRegister::getStackPointer(m_Arch))
        return true;
    if (m_Valid)
        if (const std::vector<MachRegister> *flags = flagsOf(m_Op.getID(), m_Arch, written))
            return std::find(flags->begin(), flags->end(), r) != flags->end();
    return false;
}

std::string Instruction::format() const { return formatAt(nullptr); }

std::string Instruction::format(std::uint64_t addr) const { return formatAt(&addr); }

bool Instruction::relativeTarget(const Operand &op, std::uint64_t addr, std::uint64_t &target) const {
    auto sum = boost::dynamic_pointer_cast<BinaryFunction>(op.getValue());
    if (!sum || !sum->isAdd())
        return false;
    auto pc = boost::dynamic_pointer_cast<RegisterAST>(sum->arg1());
    auto offset = boost::dynamic_pointer_cast<Immediate>(sum->arg2());
    if (!pc || !offset || pc->getID() != MachRegister::getPC(m_Arch))
        return false;
    target = reach(addr, m_Size, offset->eval().convert(), pc->getID());
    return true;
}

bool Instruction::relativePartTarget(const PartOperand &op, const Expression *root, std::uint64_t addr,
                                     std::uint64_t &target) const {
    const Part &sum = m_Parts[op.root];
    if (sum.kind != Part::add)
        return false;
    const Part &pc = m_Parts[sum.left], &offset = m_Parts[sum.right];
    if (pc.kind != Part::reg || offset.kind != Part::imm || MachRegister(pc.machReg) != MachRegister::getPC(m_Arch))
        return false;
    const Result value = root ? static_cast<const BinaryFunction *>(root)->arg2()->eval()
                              : Result(static_cast<Result_Type>(offset.type), offset.value);
    target = reach(addr, m_Size, value.convert(), MachRegister(pc.machReg));
    return true;
}

namespace {

/** The repeat prefix words, by Decorations::repeat, each with its space, and their lengths. */
const char *const repeats[] = {"", "rep ", "repe ", "repne "};
const unsigned char repeatLengths[] = {0, 4, 5, 6};

/** The size suffixes by Decorations::Suffix, and their lengths. */
const char *const suffixes[] = {"", "b", "w", "l", "q", "s", "t", "ll", "x", "y", "z"};
const unsigned char suffixLengths[] = {0, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1};
static_assert(sizeof suffixLengths == sizeof suffixes / sizeof suffixes[0], "a length for every suffix");

/** A line of text written in place, without the heap; one that outgrows it is left unfinished. */
struct Line {
    static const unsigned capacity = 512;
    char s[capacity];
    unsigned n = 0;
    bool full = false;

    void put(const char *p, std::size_t len) {
        if (len > capacity - n) {
            full = true;
            return;
        }
        copyFew(s + n, p, len);
        n += static_cast<unsigned>(len);
    }
    void put(char c) {
        if (n < capacity)
            s[n++] = c;
        else
            full = true;
    }
    /** "0x" and the hexadecimal digits of v, "-0x" and those of its magnitude for a negative
     *  value of a signed type (Immediate::digitsInto), written in place. */
    void hex(const Result &v) {
        if (capacity - n < 2 + Immediate::maxDigits) {
            full = true;
            return;
        }
        char *at = s + n;
        const unsigned k = Immediate::digitsInto(v, at + 2);
        at[0] = at[2] == '-' ? '-' : '0';
        at[1] = at[2] == '-' ? '0' : 'x';
        if (at[2] == '-')
            at[2] = 'x';
        n += 2 + k;
    }
    /** The digits alone, for a value that is not negative; false for one that is. */
    bool digits(const Result &v) {
        if (capacity - n < Immediate::maxDigits) {
            full = true;
            return true;
        }
        const unsigned k = Immediate::digitsInto(v, s + n);
        if (s[n] == '-')
            return false;
        n += k;
        return true;
    }
};

/** The AT&T writer of described operands: it writes what the x86 formatter makes of the tree
 *  made from the parts, for the shapes the decoder describes, and declines the others. */
class AttWriter {
public:
    AttWriter(const Instruction::Part *parts, Architecture arch, Line &out) : parts_(parts), arch_(arch), out_(out) {}

    /** Operand part i; node is the tree made from it, whose immediates give the values, or null.
     *  False for a shape left to the formatter. */
    bool operand(unsigned i, const Expression *node) {
        const Instruction::Part &p = parts_[i];
        switch (p.kind) {
        case Instruction::Part::reg:
            return name(p);
        case Instruction::Part::imm:
            value(p, node, true);
            return true;
        case Instruction::Part::add: {
            // A pc-relative offset printed without the address it reaches: offset(%rip).
            const Instruction::Part &pc = parts_[p.left], &offset = parts_[p.right];
            if (pc.kind != Instruction::Part::reg || offset.kind != Instruction::Part::imm)
                return false;
            return displaced(offset, arg(node, 2), pc);
        }
        case Instruction::Part::deref:
            return memory(p, node ? static_cast<const Dereference *>(node)->address().get() : nullptr);
        default:
            return false;
        }
    }

    /** "0x" and the hexadecimal digits of v, as a reached address prints. */
    void address(std::uint64_t v) { out_.hex(Result(u64, v)); }

private:
    // The formatter's rules give, for base b, index i, scale s and displacement d:
    // d(b), d(b,i,s), d(,i,s), 0x0(b,i,s), (b), and d alone for an absolute address.
    bool memory(const Instruction::Part &deref, const Expression *node) {
        const MachRegister segment(deref.machReg);
        if (segment.isValid()) {
            if (!name(segment))
                return false;
            out_.put(':');
        }
        const Instruction::Part &a = parts_[deref.left];
        switch (a.kind) {
        case Instruction::Part::reg:
            out_.put('(');
            return name(a) && close();
        case Instruction::Part::imm:
            value(a, node, false);
            return true;
        case Instruction::Part::add:
            break;
        default:
            return false;
        }
        const Instruction::Part &left = parts_[a.left], &right = parts_[a.right];
        const Expression *leftNode = arg(node, 1), *rightNode = arg(node, 2);
        if (right.kind == Instruction::Part::imm) {
            if (left.kind == Instruction::Part::reg)
                return displaced(right, rightNode, left);
            if (left.kind != Instruction::Part::add || parts_[left.left].kind != Instruction::Part::reg ||
                !scaled(left.right))
                return false;
            value(right, rightNode, false);
            out_.put('(');
            return name(parts_[left.left]) && comma() && index(left.right, arg(leftNode, 2)) && close();
        }
        if (!scaled(a.right))
            return false;
        if (left.kind == Instruction::Part::imm) {
            value(left, leftNode, false);
            out_.put("(,", 2);
            return index(a.right, rightNode) && close();
        }
        if (left.kind != Instruction::Part::reg)
            return false;
        out_.put("0x0(", 4);
        return name(left) && comma() && index(a.right, rightNode) && close();
    }

    /** "disp(%reg)". */
    bool displaced(const Instruction::Part &disp, const Expression *dispNode, const Instruction::Part &reg) {
        value(disp, dispNode, false);
        out_.put('(');
        return name(reg) && close();
    }

    /** Whether part i is a register times an immediate. */
    bool scaled(unsigned i) const {
        const Instruction::Part &p = parts_[i];
        return p.kind == Instruction::Part::mult && parts_[p.left].kind == Instruction::Part::reg &&
               parts_[p.right].kind == Instruction::Part::imm;
    }

    /** The index and scale of the product at part i: "%rcx,4". */
    bool index(unsigned i, const Expression *node) {
        const Instruction::Part &p = parts_[i];
        if (!name(parts_[p.left]) || !comma())
            return false;
        return out_.digits(valueOf(parts_[p.right], arg(node, 2)));
    }

    bool comma() {
        out_.put(',');
        return true;
    }
    bool close() {
        out_.put(')');
        return true;
    }

    bool name(const Instruction::Part &reg) { return name(MachRegister(reg.machReg)); }
    bool name(MachRegister r) {
        const std::string &text = RegisterAST::printedNameRef(r, arch_);
        // The rules above hold for names the formatter starts with its "%".
        if (text.empty() || text[0] != '%')
            return false;
        out_.put(text.data(), text.size());
        return true;
    }

    static Result valueOf(const Instruction::Part &imm, const Expression *node) {
        return node ? node->eval() : Result(static_cast<Result_Type>(imm.type), imm.value);
    }

    /** "0x" and the digits of an immediate, "-0x" for a negative one; with dollar "$" first. */
    void value(const Instruction::Part &imm, const Expression *node, bool dollar) {
        if (dollar)
            out_.put('$');
        out_.hex(valueOf(imm, node));
    }

    /** Argument k (1 or 2) of the sum or product node, or null without a node. */
    static const Expression *arg(const Expression *node, int k) {
        if (!node)
            return nullptr;
        const BinaryFunction *f = static_cast<const BinaryFunction *>(node);
        return (k == 1 ? f->arg1() : f->arg2()).get();
    }

    const Instruction::Part *parts_;
    Architecture arch_;
    Line &out_;
};

} // namespace

// The AT&T text of an instruction whose operands its parts still describe and whose text takes
// no decoration but the prefix words, written in one buffer; false for any other instruction.
// The formatter of x86 code is always the x86Formatter, whose rules the writer follows.
bool Instruction::writeAttText(const std::uint64_t *addr, std::string &text) const {
    const Decorations &d = m_Decorations;
    if ((m_Arch != Arch_x86 && m_Arch != Arch_x86_64) || d.broadcast || d.writeMask || d.zeroing ||
        d.rounding != Decorations::noRounding || d.farOffset)
        return false;
    const bool trees = m_State.load(std::memory_order_acquire) == treesBuilt;
    if (trees && !partsMirrorTrees())
        return false;
    // Prefix words, the mnemonic, then the destination last and the sources before it in
    // reverse order (in decoded order where the assembler reads them so).
    Line line;
    if (d.lock)
        line.put("lock ", 5);
    line.put(repeats[d.repeat], repeatLengths[d.repeat]);
    if (d.vexForm)
        line.put("{vex} ", 6);
    const char *mnemonic = m_Op.mnemonic();
    const std::size_t length = std::strlen(mnemonic);
    if (length > 64)
        return false;
    line.put(mnemonic, length);
    if (d.suffix < sizeof suffixLengths)
        line.put(suffixes[d.suffix], suffixLengths[d.suffix]);
    AttWriter writer(m_Parts, m_Arch, line);
    const int count = m_PartOperandCount;
    const int first = d.decodedOrder ? 0 : count - 1, step = d.decodedOrder ? 1 : -1;
    bool any = false;
    std::uint64_t target;
    for (int k = first; k >= 0 && k < count; k += step) {
        const PartOperand &o = m_PartOperands[k];
        if (o.implicit)
            continue;
        if (any)
            line.put(',');
        else if (line.n > 0)
            line.put(' ');
        any = true;
        const Expression *root = trees ? m_Operands[k].getValue().get() : nullptr;
        if (addr && relativePartTarget(o, root, *addr, target))
            writer.address(target);
        else if (!writer.operand(o.root, root))
            return false;
    }
    if (line.full)
        return false;
    text = std::string(line.s, line.n);
    return true;
}

// Prints a part as the tree made from it prints itself.
std::string Instruction::formatPart(unsigned i, ArchSpecificFormatter &f) const {
    const Part &p = m_Parts[i];
    switch (p.kind) {
    case Part::reg:
        return RegisterAST::printedName(MachRegister(p.machReg), m_Arch);
    case Part::imm:
        return f.formatImmediate(Immediate::digitsOf(Result(static_cast<Result_Type>(p.type), p.value)));
    case Part::add:
    case Part::mult:
        return f.formatBinaryFunc(formatPart(p.left, f),
                                  BinaryFunction::functionName(p.kind == Part::add ? BinaryFunction::add
                                                                                   : BinaryFunction::mult),
                                  formatPart(p.right, f));
    case Part::deref:
        return Dereference::withSegment(MachRegister(p.machReg), m_Arch, f.formatDeref(formatPart(p.left, f)));
    }
    return std::string();
}

std::string Instruction::formatAt(const std::uint64_t *addr) const {
    // Every return gives this one string, which is thus built in the caller's place.
    std::string written;
    if (!m_Valid) {
        written = "(bad)";
        return written;
    }
    if (writeAttText(addr, written))
        return written;
    ArchSpecificFormatter &f = ArchSpecificFormatter::getFormatter(m_Arch);
    // The printed explicit operands, with room for the mask, {z} and a rounding text.
    std::string few[maxPartOperands + 3];
    bool memory[maxPartOperands + 3] = {};
    std::vector<std::string> many;
    std::unique_ptr<bool[]> manyMemory;
    std::string *texts = few;
    bool *isMemory = memory;
    std::size_t n = 0;
    std::uint64_t target;
    if (m_State.load(std::memory_order_acquire) == treesBuilt) {
        if (m_Operands.size() > maxPartOperands) {
            many.resize(m_Operands.size() + 3);
            manyMemory.reset(new bool[m_Operands.size() + 3]());
            texts = many.data();
            isMemory = manyMemory.get();
        }
        for (const Operand &o : m_Operands) {
            if (o.isImplicit())
                continue;
            isMemory[n] = dynamic_cast<const Dereference *>(o.getValue().get()) != nullptr;
            if (addr && relativeTarget(o, *addr, target))
                texts[n++] = hexAddress(target);
            else
                texts[n++] = o.format(m_Arch);
        }
    } else {
        // No tree exists yet, so nothing has changed a value: the parts print as their trees
        // would.
        for (unsigned k = 0; k < m_PartOperandCount; ++k) {
            const PartOperand &o = m_PartOperands[k];
            if (o.implicit)
                continue;
            isMemory[n] = m_Parts[o.root].kind == Part::deref;
            if (addr && relativePartTarget(o, nullptr, *addr, target))
                texts[n++] = hexAddress(target);
            else
                texts[n++] = formatPart(o.root, f);
        }
    }
    const Decorations &d = m_Decorations;
    if (m_Arch == Arch_x86 || m_Arch == Arch_x86_64) {
        // The decorations go in as texts of their own: the joining places them.
        if (d.broadcast)
            for (std::size_t k = 0; k < n; ++k)
                if (isMemory[k])
                    texts[k] += "{1to" + std::to_string(d.broadcast) + "}";
        if (d.writeMask && n > 0) {
            texts[n - 1].insert(0, 1, '{');
            texts[n - 1] += '}';
        }
        if (d.rounding != Decorations::noRounding) {
            // After the last register or memory source in decoded order.
            static const char *const words[] = {"", "{sae}", "{rn-sae}", "{rd-sae}", "{ru-sae}", "{rz-sae}"};
            std::size_t at = d.writeMask && n > 0 ? n - 1 : n;
            while (at > 1 && texts[at - 1].compare(0, 1, "$") == 0)
                --at;
            for (std::size_t k = n; k > at; --k)
                texts[k] = std::move(texts[k - 1]);
            texts[at] = words[d.rounding];
            ++n;
        }
        if (d.zeroing && d.writeMask)
            texts[n++] = "{z}";
        if (d.decodedOrder)
            std::reverse(texts, texts + n);
        if (d.farOffset && n == 1 && texts[0].compare(0, 3, "$0x") == 0) {
            // $selector,$offset, as the assembler reads a far pointer.
            const std::uint64_t v = std::strtoull(texts[0].c_str() + 3, nullptr, 16);
            const unsigned bits = 8u * d.farOffset;
            texts[0] = "$" + hexAddress(v & ((std::uint64_t(1) << bits) - 1));
            texts[1] = "$" + hexAddress(v >> bits);
            n = 2;
        }
    }
    // The AT&T formatter joins them in place, without the list its interface takes.
    if (typeid(f) == typeid(x86Formatter))
        written = withMnemonic(x86Formatter::joinOperands(texts, n));
    else
        written = withMnemonic(f.getInstructionString(
            std::vector<std::string>(std::make_move_iterator(texts), std::make_move_iterator(texts + n))));
    return written;
}

const char *Instruction::Decorations::suffixText(Suffix s) {
    return s < sizeof suffixLengths ? suffixes[s] : "";
}

std::string Instruction::withMnemonic(std::string operands) const {
    // Prefix words come before the mnemonic, lock first.
    if (m_Decorations.lock || m_Decorations.repeat != Decorations::noRepeat ||
        m_Decorations.suffix != Decorations::noSuffix || m_Decorations.vexForm) {
        std::string text = m_Decorations.lock ? "lock " : "";
        text += repeats[m_Decorations.repeat];
        if (m_Decorations.vexForm)
            text += "{vex} ";
        text += m_Op.mnemonic();
        text += Decorations::suffixText(m_Decorations.suffix);
        if (!operands.empty()) {
            text += ' ';
            text += operands;
        }
        return text;
    }
    const char *mnemonic = m_Op.mnemonic();
    if (operands.empty())
        return mnemonic;
    if (!*mnemonic)
        return operands;
    const std::size_t length = std::strlen(mnemonic);
    if (operands.capacity() >= length + 1 + operands.size()) {
        // The operands' own buffer has room for the mnemonic in front of them.
        operands.insert(0, length + 1, ' ');
        std::char_traits<char>::copy(&operands[0], mnemonic, length);
        return operands;
    }
    std::string text;
    text.reserve(length + 1 + operands.size());
    text.append(mnemonic, length);
    text += ' ';
    text += operands;
    return text;
}

} // namespace Brennac
} // namespace Travex
