// A parallel region of a function: its address range, its clauses and its instructions.
#ifndef TRAVEX_TRAVEXAPI_QUORIN_PARREGION_H
#define TRAVEX_TRAVEXAPI_QUORIN_PARREGION_H

#include "Instruction.h"

#include <cstdint>
#include <vector>

class Quorin_function;
class int_parRegion;

class Quorin_parRegion {
public:
    Quorin_parRegion(int_parRegion *region, Quorin_function *func) : func(func), lowlevel_region(region) {}

    void *getStartAddress() const;
    void *getEndAddress() const;
    unsigned size() const;
    int getClause(const char *key) const;
    bool replaceOMPParameter(const char *key, int value);
    void printDetails();

    /** No list is kept. */
    std::vector<Travex::Brennac::Instruction> *getInstructions() const { return nullptr; }
    /** Appends the region's instructions up to the first invalid one; false with nothing
     *  appended when the range is empty or inverted or the process does not map all of it. */
    bool getInstructions(std::vector<Travex::Brennac::Instruction> &insns) const;

private:
    Quorin_function *func;
    int_parRegion *lowlevel_region;
};

#endif
