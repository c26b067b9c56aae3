// Constructors, destructors and indirect relocations of a rewritten statically linked program.
#include "RTcommon.h"
#include "RTplatform.h"


extern "C" {

// Defined by the binary rewriter around its tables. Weak: in a process that has none they are
// null, the tables are empty and the library still loads.
extern char TRAVEXctors_begin[] __attribute__((weak));
extern char TRAVEXctors_end[] __attribute__((weak));
extern char TRAVEXdtors_begin[] __attribute__((weak));
extern char TRAVEXdtors_end[] __attribute__((weak));

uint64_t TRAVEXirel_start __attribute__((section(".data.TRAVEXirel_start"))) = 0;
uint64_t TRAVEXirel_end __attribute__((section(".data.TRAVEXirel_end"))) = 0;

} // extern "C"

namespace {

const uint64_t R_X86_64_IRELATIVE = 37;

void runTable(const char *begin, const char *end) {
    const uintptr_t b = reinterpret_cast<uintptr_t>(begin), e = reinterpret_cast<uintptr_t>(end);
    for (uintptr_t p = b; b != 0 && e >= p + 8; p += 8) {
        const uint64_t word = *reinterpret_cast<const uint64_t *>(p);
        if (word == 0 || word == ~uint64_t(0))
            continue; // place holders
        reinterpret_cast<void (*)()>(word)();
    }
}

} // namespace

extern "C" {

void TRAVEXglobal_ctors_handler(void) {
    runTable(TRAVEXctors_begin, TRAVEXctors_end);
    TRAVEXBaseInit();
}

void TRAVEXglobal_dtors_handler(void) {
    runTable(TRAVEXdtors_begin, TRAVEXdtors_end);
}

void TRAVEXglobal_irel_handler(void) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(&TRAVEXirel_start) + sizeof TRAVEXirel_start;
    const uintptr_t end = reinterpret_cast<uintptr_t>(&TRAVEXirel_end);
    for (uintptr_t p = first; end >= p + 24; p += 24) {
        // Plain loads: the slots of the C library's own string functions may still be
        // unresolved here, so nothing in this loop may call one of them.
        const uint64_t *rec = reinterpret_cast<const uint64_t *>(p); // offset, info, addend
        if (rec[1] != R_X86_64_IRELATIVE)
            continue;
        const uint64_t value = reinterpret_cast<uint64_t (*)()>(rec[2])();
        *reinterpret_cast<uint64_t *>(rec[0]) = value;
    }
}

} // extern "C"
