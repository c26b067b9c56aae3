// The memory accesses of one instruction, as tools see them: up to two accesses, each with its
// kind (load, store, prefetch), condition, non-temporal hint, start address and byte count.
#ifndef TRAVEX_TRAVEXAPI_QUORIN_MEMORYACCESS_H
#define TRAVEX_TRAVEXAPI_QUORIN_MEMORYACCESS_H

#include "Quorin_instruction.h"

#include <cstdint>
#include <vector>

// Describes each access by two linear expressions, one for where it starts and one for how many
// bytes it covers, so that a length held in a register fits as well as a fixed one. The
// expressions lie in start and count, and the kind, condition and hint lie in the base class's
// arrays, all under the same access number, 0 or 1. Constructors describe one or two accesses at
// once, and set1st and set2nd address one of them. Callers should consult getNumberOfAccesses()
// before asking about the second.
class Quorin_point;

/** An address or byte count: imm + reg0 + reg1 * scale, with -1 for a missing register. */
class Quorin_addrSpec_NP {
public:
    // With imm 16, r0 3, r1 5 and scale 8, where register 3 holds 0x1000 and register 5 holds 2,
    // the result is 0x1020. The constructor is not explicit, so a plain integer converts to a
    // constant with both registers missing.
    Quorin_addrSpec_NP(std::int64_t imm, std::int32_t r0 = -1, std::int32_t r1 = -1, std::int32_t scale = 0)
        : imm(imm), scale(scale), regs{r0, r1} {}
    // The registers are 0 here, not -1, so this value names register 0 and equals() tells it from
    // Quorin_addrSpec_NP(0).
    Quorin_addrSpec_NP() : imm(0), scale(0), regs{0, 0} {}

    std::int64_t getImm() const { return imm; }
    std::int32_t getScale() const { return scale; }
    // i must be 0 or 1; it is not checked.
    std::int32_t getReg(unsigned i) const { return regs[i]; }
    // Compares the form, not the resulting address: registers 1 and 2 with scale 1 differ from 2
    // and 1, although the sums are the same.
    bool equals(const Quorin_addrSpec_NP &o) const {
        return imm == o.imm && scale == o.scale && regs[0] == o.regs[0] && regs[1] == o.regs[1];
    }

private:
    std::int64_t imm;
    std::int32_t scale;
    std::int32_t regs[2];
};

// A fixed count of 8 is imm 8 with both registers -1; a count held in a register is imm 0 with
// that register first.
typedef Quorin_addrSpec_NP Quorin_countSpec_NP;

class Quorin_memoryAccess : public Quorin_instruction {
public:
    // Each constructor takes a different number of arguments, and that number alone selects it.
    // Since bool and the integer types convert to each other, leaving out one argument can
    // silently choose another: 11 select this one, 10 the one without scales. The single
    // preFetch_or_cond carries either meaning; the next constructor separates them.
    Quorin_memoryAccess(internal_instruction *insn, Travex::Address addr, bool isLoad, bool isStore,
                        unsigned int bytes, std::int64_t imm, int ra, int rb, unsigned int scale,
                        int preFetch_or_cond, bool nt);
    // The suffix _s marks the start address and _c the byte count, here and below.
    Quorin_memoryAccess(internal_instruction *insn, Travex::Address addr, bool isLoad, bool isStore,
                        std::int64_t imm_s, int ra_s, int rb_s, unsigned int scale_s, std::int64_t imm_c,
                        int ra_c, int rb_c, unsigned int scale_c, int cond, bool nt, int preFetch = -1);
    Quorin_memoryAccess(internal_instruction *insn, Travex::Address addr, bool isLoad, bool isStore,
                        bool isPrefetch, std::int64_t imm_s, int ra_s, int rb_s, std::int64_t imm_c,
                        int ra_c, int rb_c, unsigned short preFetch);
    Quorin_memoryAccess(internal_instruction *insn, Travex::Address addr, bool isLoad, bool isStore,
                        std::int64_t imm_s, int ra_s, int rb_s, std::int64_t imm_c, int ra_c, int rb_c);
    Quorin_memoryAccess(internal_instruction *insn, Travex::Address addr, bool isLoad, bool isStore,
                        unsigned int bytes, std::int64_t imm, int ra, int rb, unsigned int scale,
                        bool isLoad2, bool isStore2, unsigned int bytes2, std::int64_t imm2, int ra2,
                        int rb2, unsigned int scale2);
    Quorin_memoryAccess(internal_instruction *insn, Travex::Address addr, bool isLoad, bool isStore,
                        std::int64_t imm1_s, int ra1_s, int rb1_s, unsigned int scale1_s,
                        std::int64_t imm1_c, int ra1_c, int rb1_c, unsigned int scale1_c, bool isLoad2,
                        bool isStore2, std::int64_t imm2_s, int ra2_s, int rb2_s, unsigned int scale2_s,
                        std::int64_t imm2_c, int ra2_c, int rb2_c, unsigned int scale2_c);
    // The base destructor is virtual, so deleting through a Quorin_instruction pointer also runs
    // this one, which is needed for the two arrays owned here.
    ~Quorin_memoryAccess() override;

    // The address-description arrays are owned: a copy would free them twice.
    Quorin_memoryAccess(const Quorin_memoryAccess &) = delete;
    Quorin_memoryAccess &operator=(const Quorin_memoryAccess &) = delete;

    // preFetch comes before cond here, but after cond and nt in the constructor that takes both;
    // swapped integers would still compile.
    void set1st(bool isLoad, bool isStore, std::int64_t imm_s, int ra_s, int rb_s, int scale_s,
                std::int64_t imm_c, int ra_c, int rb_c, unsigned int scale_c, int preFetch, int cond,
                bool nt);
    // scale_s stands after the count's registers, not beside the start's, and the count has no
    // scale.
    void set1st(bool isLoad, bool isStore, std::int64_t imm_s, int ra_s, int rb_s, std::int64_t imm_c,
                int ra_c = -1, int rb_c = -1, unsigned int scale_s = 0, int preFetch = -1, int cond = -1,
                bool nt = false);
    // Neither form of set2nd takes a prefetch kind, unlike set1st.
    void set2nd(bool isLoad, bool isStore, unsigned int bytes, std::int64_t imm, int ra, int rb,
                unsigned int scale = 0);
    void set2nd(bool isLoad, bool isStore, std::int64_t imm_s, int ra_s, int rb_s, unsigned int scale_s,
                std::int64_t imm_c, int ra_c, int rb_c, unsigned int scale_c, int cond, bool nt);

    // Points into this object's own array, so it is valid only while the object lives; the _NP
    // forms return copies. which is not checked.
    const Quorin_addrSpec_NP *getStartAddr(int which = 0) const { return &start[which]; }
    const Quorin_countSpec_NP *getByteCount(int which = 0) const { return &count[which]; }
    Quorin_addrSpec_NP getStartAddr_NP(int which = 0) const { return start[which]; }
    Quorin_countSpec_NP getByteCount_NP(int which = 0) const { return count[which]; }

    bool equals(const Quorin_memoryAccess *other) const;
    bool equals(const Quorin_memoryAccess &other) const;

    /** The points whose memory access describes at least minsize accesses, in order; the caller
     *  owns the new list. */
    static std::vector<Quorin_point *> *filterPoints(const std::vector<Quorin_point *> &points,
                                                     unsigned int minsize);
    static bool init_tables();
    static Quorin_memoryAccess *const none;

private:
    // The parameters cover every per-access array, the two here and the base's five, but not nacc.
    void fill(unsigned i, bool isLoad, bool isStore, const Quorin_addrSpec_NP &s,
              const Quorin_countSpec_NP &c, int preFetch, int cond, bool nt);

    Quorin_addrSpec_NP *start;
    Quorin_countSpec_NP *count;
};

#endif
