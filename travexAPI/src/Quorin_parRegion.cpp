/*
 * Presents a parallel region of the low-level layer as an address range with clauses, forwarding
 * most calls to it. Only getInstructions does work of its own, decoding the region's bytes through
 * the address space of the enclosing function.
 */
#include "Quorin_parRegion.h"

#include "InstructionDecoder.h"
#include "Instrumenter.h"

void *Quorin_parRegion::getStartAddress() const {
    return reinterpret_cast<void *>(lowlevel_region->get_address());
}

void *Quorin_parRegion::getEndAddress() const {
    return reinterpret_cast<void *>(lowlevel_region->get_end_address());
}

// The byte length is narrowed to unsigned.
unsigned Quorin_parRegion::size() const {
    return static_cast<unsigned>(lowlevel_region->get_end_address() - lowlevel_region->get_address());
}

int Quorin_parRegion::getClause(const char *key) const { return lowlevel_region->getClause(key); }

bool Quorin_parRegion::replaceOMPParameter(const char *key, int value) {
    return lowlevel_region->replaceOMPParameter(key, value);
}

void Quorin_parRegion::printDetails() { lowlevel_region->printDetails(); }

bool Quorin_parRegion::getInstructions(std::vector<Travex::Brennac::Instruction> &insns) const {
    Travex::Address start = lowlevel_region->get_address();
    Travex::Address end = lowlevel_region->get_end_address();
    // An inverted range would wrap to a huge length, and a range that runs past what the
    // process maps would be decoded out of unmapped memory.
    if (end <= start)
        return false;
    AddressSpace *proc = lowlevel_region->intFunc()->proc();
    std::size_t len = end - start;
    const void *bytes = proc->getPtrToInstruction(start);
    // For a region from 0x1000 to 0x1010, at least 16 bytes must be mapped from 0x1000.
    if (!bytes || proc->mappedBytesFrom(start) < len)
        return false;
    Travex::Brennac::InstructionDecoder dec(bytes, len, proc->getArch());
    // Decoding stops at the first invalid instruction, which is also how the end of the buffer
    // shows. Instructions are appended, so pass an empty vector if the result is to speak for this
    // region alone.
    for (Travex::Brennac::Instruction i = dec.decode(); i.isValid(); i = dec.decode())
        insns.push_back(i);
    return !insns.empty();
}
