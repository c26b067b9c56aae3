/*
 * Describes the memory accesses of one instruction, at most two through the code here, each as a
 * start address, a byte count and a set of flags. The base class holds the flag arrays and this
 * class adds the start and count arrays, all indexed by access number. Constructors and setters go
 * through fill for a slot and keep nacc in step, and readers such as equals look at the first nacc
 * slots only. The second access is added by set2nd after the first is in place.
 */
#include "Quorin_memoryAccess.h"

#include "Instrumenter.h"

#include <cassert>

Quorin_memoryAccess *const Quorin_memoryAccess::none = nullptr;

namespace {

// A byte count as an address description: the count itself, no registers, no scale.
Quorin_countSpec_NP bytesSpec(unsigned int bytes) { return Quorin_countSpec_NP(bytes, -1, -1, 0); }

} // namespace

// Writes every attribute of slot i but leaves nacc alone, so the caller must set nacc to cover the
// slot. Overwriting all seven arrays means nothing from an earlier use of the slot survives. An
// eight-byte load at register 3 plus 16 gets start (16, 3, -1, 0) and count (8, -1, -1, 0).
void Quorin_memoryAccess::fill(unsigned i, bool ld, bool st, const Quorin_addrSpec_NP &s,
                               const Quorin_countSpec_NP &c, int preFetch, int cond, bool nt) {
    isLoad[i] = ld;
    isStore[i] = st;
    start[i] = s;
    count[i] = c;
    preFcn[i] = preFetch;
    condition[i] = cond;
    nonTemporal[i] = nt;
}

// Every constructor starts from one described access; the two-access forms add the second as
// set2nd does.
#define QUORIN_MA_BASE(insn, addr)                                                                  \
    Quorin_instruction(insn, addr), start(new Quorin_addrSpec_NP[nmaxacc_NP]),                      \
        count(new Quorin_countSpec_NP[nmaxacc_NP])

// One access with a fixed byte count, no prefetch kind, and a condition and non-temporal flag from
// the caller.
Quorin_memoryAccess::Quorin_memoryAccess(internal_instruction *insn, Travex::Address addr, bool ld, bool st,
                                         unsigned int bytes, std::int64_t imm, int ra, int rb,
                                         unsigned int scale, int cond, bool nt)
    : QUORIN_MA_BASE(insn, addr) {
    nacc = 1;
    fill(0, ld, st, Quorin_addrSpec_NP(imm, ra, rb, scale), bytesSpec(bytes), -1, cond, nt);
}

// One access whose length is itself an address-style expression, for counts that depend on
// registers.
Quorin_memoryAccess::Quorin_memoryAccess(internal_instruction *insn, Travex::Address addr, bool ld, bool st,
                                         std::int64_t imm_s, int ra_s, int rb_s, unsigned int scale_s,
                                         std::int64_t imm_c, int ra_c, int rb_c, unsigned int scale_c,
                                         int cond, bool nt, int preFetch)
    : QUORIN_MA_BASE(insn, addr) {
    nacc = 1;
    fill(0, ld, st, Quorin_addrSpec_NP(imm_s, ra_s, rb_s, scale_s), Quorin_countSpec_NP(imm_c, ra_c, rb_c, scale_c),
         preFetch, cond, nt);
}

// The isPrefetch argument must be true; it is checked and not stored, and what is recorded is the
// preFetch kind. Neither expression has a scale, and the condition stays -1.
Quorin_memoryAccess::Quorin_memoryAccess(internal_instruction *insn, Travex::Address addr, bool ld, bool st,
                                         bool isPrefetch, std::int64_t imm_s, int ra_s, int rb_s,
                                         std::int64_t imm_c, int ra_c, int rb_c, unsigned short preFetch)
    : QUORIN_MA_BASE(insn, addr) {
    bool _isPrefetch = isPrefetch;
    assert(_isPrefetch);
    (void)_isPrefetch;
    nacc = 1;
    fill(0, ld, st, Quorin_addrSpec_NP(imm_s, ra_s, rb_s, 0), Quorin_countSpec_NP(imm_c, ra_c, rb_c, 0), preFetch,
         -1, false);
}

Quorin_memoryAccess::Quorin_memoryAccess(internal_instruction *insn, Travex::Address addr, bool ld, bool st,
                                         std::int64_t imm_s, int ra_s, int rb_s, std::int64_t imm_c, int ra_c,
                                         int rb_c)
    : QUORIN_MA_BASE(insn, addr) {
    nacc = 1;
    fill(0, ld, st, Quorin_addrSpec_NP(imm_s, ra_s, rb_s, 0), Quorin_countSpec_NP(imm_c, ra_c, rb_c, 0), -1, -1,
         false);
}

Quorin_memoryAccess::Quorin_memoryAccess(internal_instruction *insn, Travex::Address addr, bool ld, bool st,
                                         unsigned int bytes, std::int64_t imm, int ra, int rb, unsigned int scale,
                                         bool ld2, bool st2, unsigned int bytes2, std::int64_t imm2, int ra2,
                                         int rb2, unsigned int scale2)
    : QUORIN_MA_BASE(insn, addr) {
    nacc = 1;
    fill(0, ld, st, Quorin_addrSpec_NP(imm, ra, rb, scale), bytesSpec(bytes), -1, -1, false);
    // Works because nacc is 1 here; with nacc at 2 the call would do nothing.
    set2nd(ld2, st2, bytes2, imm2, ra2, rb2, scale2);
}

Quorin_memoryAccess::Quorin_memoryAccess(internal_instruction *insn, Travex::Address addr, bool ld, bool st,
                                         std::int64_t imm1_s, int ra1_s, int rb1_s, unsigned int scale1_s,
                                         std::int64_t imm1_c, int ra1_c, int rb1_c, unsigned int scale1_c,
                                         bool ld2, bool st2, std::int64_t imm2_s, int ra2_s, int rb2_s,
                                         unsigned int scale2_s, std::int64_t imm2_c, int ra2_c, int rb2_c,
                                         unsigned int scale2_c)
    : QUORIN_MA_BASE(insn, addr) {
    nacc = 1;
    fill(0, ld, st, Quorin_addrSpec_NP(imm1_s, ra1_s, rb1_s, scale1_s),
         Quorin_countSpec_NP(imm1_c, ra1_c, rb1_c, scale1_c), -1, -1, false);
    set2nd(ld2, st2, imm2_s, ra2_s, rb2_s, scale2_s, imm2_c, ra2_c, rb2_c, scale2_c, -1, false);
}

#undef QUORIN_MA_BASE

// The flag arrays and the instruction are freed by the base destructor.
Quorin_memoryAccess::~Quorin_memoryAccess() {
    delete[] start;
    delete[] count;
}

void Quorin_memoryAccess::set1st(bool ld, bool st, std::int64_t imm_s, int ra_s, int rb_s, int scale_s,
                                 std::int64_t imm_c, int ra_c, int rb_c, unsigned int scale_c, int preFetch,
                                 int cond, bool nt) {
    // Going back to one access hides an earlier second one and lets set2nd store a new one.
    nacc = 1;
    fill(0, ld, st, Quorin_addrSpec_NP(imm_s, ra_s, rb_s, scale_s), Quorin_countSpec_NP(imm_c, ra_c, rb_c, scale_c),
         preFetch, cond, nt);
}

// Here the start scale comes after the count arguments, and the count has no scale. The arguments
// are put in the other overload's order, with 0 as the count scale.
void Quorin_memoryAccess::set1st(bool ld, bool st, std::int64_t imm_s, int ra_s, int rb_s, std::int64_t imm_c,
                                 int ra_c, int rb_c, unsigned int scale_s, int preFetch, int cond, bool nt) {
    set1st(ld, st, imm_s, ra_s, rb_s, static_cast<int>(scale_s), imm_c, ra_c, rb_c, 0, preFetch, cond, nt);
}

void Quorin_memoryAccess::set2nd(bool ld, bool st, unsigned int bytes, std::int64_t imm, int ra, int rb,
                                 unsigned int scale) {
    // A second access that is already present is kept, and the new description is dropped without
    // notice.
    if (nacc >= 2)
        return;
    nacc = 2;
    fill(1, ld, st, Quorin_addrSpec_NP(imm, ra, rb, scale), bytesSpec(bytes), -1, -1, false);
}

void Quorin_memoryAccess::set2nd(bool ld, bool st, std::int64_t imm_s, int ra_s, int rb_s, unsigned int scale_s,
                                 std::int64_t imm_c, int ra_c, int rb_c, unsigned int scale_c, int cond, bool nt) {
    if (nacc >= 2)
        return;
    nacc = 2;
    fill(1, ld, st, Quorin_addrSpec_NP(imm_s, ra_s, rb_s, scale_s), Quorin_countSpec_NP(imm_c, ra_c, rb_c, scale_c),
         -1, cond, nt);
}

bool Quorin_memoryAccess::equals(const Quorin_memoryAccess *other) const { return other && equals(*other); }

// Compares the shape of the accesses, not the instruction or its address, so two separate
// instructions with the same operands compare equal. Order matters: a load then a store differs
// from a store then a load.
bool Quorin_memoryAccess::equals(const Quorin_memoryAccess &o) const {
    if (nacc != o.nacc)
        return false;
    for (unsigned i = 0; i < nacc; ++i)
        if (isLoad[i] != o.isLoad[i] || isStore[i] != o.isStore[i] || preFcn[i] != o.preFcn[i] ||
            condition[i] != o.condition[i] || nonTemporal[i] != o.nonTemporal[i] ||
            !start[i].equals(o.start[i]) || !count[i].equals(o.count[i]))
            return false;
    return true;
}

// Returns a new vector that the caller must delete, while the points in it stay owned elsewhere.
// The minsize argument counts accesses, not bytes: 2 keeps points whose instruction makes two
// accesses, and 0 keeps every point that has a memory access.
std::vector<Quorin_point *> *Quorin_memoryAccess::filterPoints(const std::vector<Quorin_point *> &points,
                                                              unsigned int minsize) {
    auto *kept = new std::vector<Quorin_point *>;
    for (Quorin_point *p : points) {
        const Quorin_memoryAccess *ma = p->getMemoryAccess();
        if (ma && ma->getNumberOfAccesses() >= minsize)
            kept->push_back(p);
    }
    return kept;
}

bool Quorin_memoryAccess::init_tables() { return false; }
