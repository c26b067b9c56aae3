/* A static program that hands its own indirect relocations to the runtime's handler: it copies
 * them into a table that its linker script puts between the runtime's two bounding variables,
 * zeroes every slot, runs the handler and checks each slot against what the C library's start
 * had put there. Prints "<records> records ok" or what differed. */
#include <elf.h>
#include <stdint.h>
#include <stdio.h>

extern const Elf64_Rela __rela_iplt_start[] __attribute__((weak));
extern const Elf64_Rela __rela_iplt_end[] __attribute__((weak));
void TRAVEXglobal_irel_handler(void);

enum { capacity = 256 };
/* Placed by the linker script; unused records stay zero and are skipped. */
Elf64_Rela rtIrelTable[capacity] __attribute__((section(".data.rt_irel_table")));
static uint64_t saved[capacity];

int main(void) {
    const unsigned n = (unsigned)(__rela_iplt_end - __rela_iplt_start);
    if (n == 0 || n > capacity) {
        printf("%u records unusable\n", n);
        return 1;
    }
    for (unsigned i = 0; i < n; ++i) {
        rtIrelTable[i] = __rela_iplt_start[i];
        saved[i] = *(volatile uint64_t *)rtIrelTable[i].r_offset;
    }
    /* From here until the handler returns, no call may go through a resolved slot. */
    for (unsigned i = 0; i < n; ++i)
        *(volatile uint64_t *)rtIrelTable[i].r_offset = 0;
    TRAVEXglobal_irel_handler();
    unsigned bad = 0;
    for (unsigned i = 0; i < n; ++i)
        if (*(volatile uint64_t *)rtIrelTable[i].r_offset != saved[i])
            ++bad;
    if (bad)
        printf("%u records %u-differ\n", n, bad);
    else
        printf("%u records ok\n", n);
    return bad != 0;
}
