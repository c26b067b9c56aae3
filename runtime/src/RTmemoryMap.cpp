// The process's own memory map, as start and size of each region.
#include "RTcommon.h"

#include <cstdio>

extern "C" int TRAVEXgetMemoryMap(int *count, TRAVEXmemoryMapEntry **maps) {
    FILE *f = std::fopen("/proc/self/maps", "r");
    if (!f)
        return -1;
    *count = 0;
    TRAVEXmemoryMapEntry *out = *maps;
    for (;;) {
        unsigned long start = 0, end = 0;
        if (std::fscanf(f, "%lx-%lx", &start, &end) != 2)
            break;
        if (*count >= TRAVEXmemoryMapCapacity)
            break;
        out[*count].start = start;
        out[*count].size = end - start;
        ++*count;
        // Read as int: a path byte 255 is an ordinary byte, only EOF ends the line early.
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    std::fclose(f);
    return *count < TRAVEXmemoryMapCapacity ? 1 : 0;
}
