// Two translation tables that a writer swaps while readers translate, and the answer each
// table gives; a reader's answer must belong wholly to one of them. Shared by the in-process
// writer test and by the child that a parent rewrites from outside.
#ifndef TESTS_RUNTIME_TRANSLATIONTABLES_H
#define TESTS_RUNTIME_TRANSLATIONTABLES_H

#include <stdint.h>

typedef struct RTtestRange {
    uint64_t lo, hi;
    int64_t shift;
} RTtestRange;

// Table A has three ranges, table B two that cut across them, so a search that mixed the
// count or the entries of both would answer something neither gives.
static const RTtestRange RTtestTableA[] = {
    {0x1000, 0x2000, 0x100}, {0x3000, 0x4000, -1}, {0x5000, 0x6000, 0x500}};
static const RTtestRange RTtestTableB[] = {{0x1800, 0x3800, 0x7000}, {0x5000, 0x5800, -0x900}};
static const int RTtestSizeA = 3, RTtestSizeB = 2;
static const uint64_t RTtestProbes[] = {0x0fff, 0x1000, 0x17ff, 0x1800, 0x1fff, 0x2000, 0x2fff,
                                        0x3000, 0x37ff, 0x3800, 0x3fff, 0x4000, 0x5000, 0x57ff,
                                        0x5800, 0x5fff, 0x6000, 0x9000};
static const int RTtestProbeCount = sizeof RTtestProbes / sizeof RTtestProbes[0];

/** What RTtranslateMemory gives for @p addr under a table, by a linear scan. */
static inline uint64_t RTtestExpected(const RTtestRange *t, int n, uint64_t addr) {
    for (int i = 0; i < n; ++i)
        if (t[i].lo <= addr && addr < t[i].hi)
            return t[i].shift == -1 ? 0 : addr + (uint64_t)t[i].shift;
    return addr;
}

#endif
