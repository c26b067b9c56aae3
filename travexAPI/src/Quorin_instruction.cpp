/*
 * Base for instruction wrappers, holding per-access attribute arrays of nmaxacc_NP slots and
 * making a point before the instruction. It starts with nacc at 0, and derived classes fill the
 * slots.
 */
#include "Quorin_instruction.h"

#include "Instrumenter.h"

#include <cassert>
#include <cstdio>

Quorin_instruction::Quorin_instruction(internal_instruction *insn, Travex::Address addr)
    : nacc(0), insn_(insn), isLoad(new bool[nmaxacc_NP]()), isStore(new bool[nmaxacc_NP]()),
      preFcn(new int[nmaxacc_NP]), condition(new int[nmaxacc_NP]), nonTemporal(new bool[nmaxacc_NP]()),
      addr_(addr) {
    // These two arrays are allocated uninitialised, unlike the bool ones, and -1 stands for no
    // value.
    for (unsigned i = 0; i < nmaxacc_NP; ++i) {
        preFcn[i] = -1;
        condition[i] = -1;
    }
}

Quorin_instruction::~Quorin_instruction() {
    delete[] isLoad;
    delete[] isStore;
    delete[] preFcn;
    delete[] condition;
    delete[] nonTemporal;
    // The wrapper owns the instruction it was given.
    delete insn_;
}

Quorin_point *Quorin_instruction::getInstPoint() {
    // Needs parent to be set first.
    func_instance *f = parent->ifunc();
    Quorin_addressSpace *bpproc = f->proc()->up_ptr();
    assert(bpproc);
    instPoint *p = instPoint::preInsn(f, parent->block(), addr_, Travex::Brennac::Instruction(), false);
    Quorin_point *ret = bpproc->findOrCreateBPPoint(nullptr, p, 5);
    if (!ret)
        std::fprintf(stderr, "%s[%d]:  getInstPoint failing!\n", __FILE__, __LINE__);
    return ret;
}

std::string Quorin_register::name() const { return reg_.name(); }
