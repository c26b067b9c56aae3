// An instruction of the program as tools see it: the instrumenter's record, its address, its
// block, and the per-access facts its memory-access description fills.
#ifndef TRAVEX_TRAVEXAPI_QUORIN_INSTRUCTION_H
#define TRAVEX_TRAVEXAPI_QUORIN_INSTRUCTION_H

#include "Address.h"
#include "MachRegister.h"

#include <string>

class Quorin_basicBlock;
class Quorin_point;
class internal_instruction;

class Quorin_instruction {
public:
    static constexpr unsigned int nmaxacc_NP = 2;

    Quorin_instruction(internal_instruction *insn, Travex::Address addr);
    virtual ~Quorin_instruction();

    // The record and the five arrays are owned: a copy would free them twice.
    Quorin_instruction(const Quorin_instruction &) = delete;
    Quorin_instruction &operator=(const Quorin_instruction &) = delete;

    internal_instruction *insn() const { return insn_; }
    Quorin_basicBlock *getParent() const { return parent; }
    Travex::Address getAddress() const { return addr_; }
    /** The public point before this instruction; null (with a line on standard error) when
     *  the address space makes none. */
    Quorin_point *getInstPoint();

    /** How many accesses are described. */
    unsigned int getNumberOfAccesses() const { return nacc; }
    bool isALoad(int which = 0) const { return isLoad[which]; }
    bool isAStore(int which = 0) const { return isStore[which]; }
    bool isAPrefetch_NP(int which = 0) const { return preFcn[which] != -1; }
    int prefetchType_NP(int which = 0) const { return preFcn[which]; }
    int conditionCode_NP(int which = 0) const { return condition[which]; }
    bool isNonTemporal_NP(int which = 0) const { return nonTemporal[which]; }

    Quorin_basicBlock *parent = nullptr;

protected:
    unsigned int nacc;
    internal_instruction *insn_;
    bool *isLoad;
    bool *isStore;
    int *preFcn;
    int *condition;
    bool *nonTemporal;

private:
    Travex::Address addr_;
};

/** A register as tools see it. */
class Quorin_register {
public:
    explicit Quorin_register(Travex::MachRegister r) : reg_(r) {}
    std::string name() const;
    Travex::MachRegister reg() const { return reg_; }

private:
    Travex::MachRegister reg_;
};

#endif
