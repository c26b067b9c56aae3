// Printable names and categories of x86 and x86-64 relocation types.
#include "relocationEntry.h"

#include <iterator>

namespace Travex {
namespace Quillet {

namespace {

// Types 0 to 23; 24 to 36 have no name here, 37 is named on its own.
const char *const x86_64Names[] = {
    "R_X86_64_NONE",     "R_X86_64_64",        "R_X86_64_PC32",     "R_X86_64_GOT32",
    "R_X86_64_PLT32",    "R_X86_64_COPY",      "R_X86_64_GLOB_DAT", "R_X86_64_JUMP_SLOT",
    "R_X86_64_RELATIVE", "R_X86_64_GOTPCREL",  "R_X86_64_32",       "R_X86_64_32S",
    "R_X86_64_16",       "R_X86_64_PC16",      "R_X86_64_8",        "R_X86_64_PC8",
    "R_X86_64_DTPMOD64", "R_X86_64_DTPOFF64",  "R_X86_64_TPOFF64",  "R_X86_64_TLSGD",
    "R_X86_64_TLSLD",    "R_X86_64_DTPOFF32",  "R_X86_64_GOTTPOFF", "R_X86_64_TPOFF32"};

// Types 0 to 37; 12 and 13 have no name.
const char *const i386Names[] = {
    "R_386_NONE",         "R_386_32",           "R_386_PC32",          "R_386_GOT32",
    "R_386_PLT32",        "R_386_COPY",         "R_386_GLOB_DAT",      "R_386_JMP_SLOT",
    "R_386_RELATIVE",     "R_386_GOTOFF",       "R_386_GOTPC",         "R_386_32PLT",
    nullptr,              nullptr,              "R_386_TLS_TPOFF",     "R_386_TLS_IE",
    "R_386_TLS_GOTIE",    "R_386_TLS_LE",       "R_386_TLS_GD",        "R_386_TLS_LDM",
    "R_386_16",           "R_386_PC16",         "R_386_8",             "R_386_PC8",
    "R_386_TLS_GD_32",    "R_386_TLS_GD_PUSH",  "R_386_TLS_GD_CALL",   "R_386_TLS_GD_POP",
    "R_386_TLS_LDM_32",   "R_386_TLS_LDM_PUSH", "R_386_TLS_LDM_CALL",  "R_386_TLS_LDM_POP",
    "R_386_TLS_LDO_32",   "R_386_TLS_IE_32",    "R_386_TLS_LE_32",     "R_386_TLS_DTPMOD32",
    "R_386_TLS_DTPOFF32", "R_386_TLS_TPOFF32"};

constexpr unsigned long x86_64Irelative = 37;
// Lies past the end of the i386 name table, whose last index is 37.
constexpr unsigned long i386Irelative = 42;
// Index 8 is the RELATIVE type in both name tables, and 7 and 6 are likewise the jump slot and
// GLOB_DAT in both, so these three constants serve either width.
constexpr unsigned long relativeType = 8;
constexpr unsigned long jumpSlotType = 7;
constexpr unsigned long globDatType = 6;

} // namespace

// A width of 8 selects the x86-64 names and any other width the i386 ones. The result is a string
// literal, never null, and must not be freed.
const char *relocationEntry::relType2Str(unsigned long r, unsigned addressWidth) {
    const char *name = nullptr;
    if (addressWidth == 8) {
        // The bound keeps unknown types out of the table: 23 is the last index, 24 falls through
        // to "?", and 37 is caught by the next test.
        if (r < std::size(x86_64Names))
            name = x86_64Names[r];
        else if (r == x86_64Irelative)
            name = "R_X86_64_IRELATIVE";
    } else if (r < std::size(i386Names)) {
        // Can still be null, for types 12 and 13, which the return below turns into "?".
        name = i386Names[r];
    }
    return name ? name : "?";
}

unsigned relocationEntry::getCategory(unsigned addressWidth) const {
    // The indirect type is the one number here that depends on the width: 37 counts as relative
    // with width 8, but with width 4 it is R_386_TLS_TPOFF32 and ends up absolute.
    unsigned long indirect = addressWidth == 8 ? x86_64Irelative : i386Irelative;
    if (relType_ == relativeType || relType_ == indirect)
        return relative;
    if (relType_ == jumpSlotType)
        return jump_slot;
    // Everything not matched above lands here, GLOB_DAT (6) included.
    return absolute;
}

// Both arguments are ignored, as the number is the same for either width.
unsigned long relocationEntry::getGlobalRelType(unsigned, Symbol *) {
    return globDatType;
}

} // namespace Quillet
} // namespace Travex
