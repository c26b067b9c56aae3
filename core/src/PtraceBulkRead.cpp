/*
 * Copies a stretch of a traced process's memory into a local buffer, one word at a time.
 */
#include "PtraceBulkRead.h"

#include <cerrno>
#include <cstring>
#include <sys/ptrace.h>
#include <sys/types.h>

bool PtraceBulkRead(Travex::Address addr, unsigned size, void *buffer, int pid) {
    // Whole aligned words, so that no read crosses into a page the block does not touch.
    const Travex::Address wordSize = sizeof(long);
    unsigned char *out = static_cast<unsigned char *>(buffer);
    Travex::Address end = addr + size;
    // The range would wrap past the top of the address space.
    if (end < addr)
        return false;
    for (Travex::Address word = addr & ~(wordSize - 1); word < end; word += wordSize) {
        // A peek returns the data itself, so -1 may be a valid word and only errno shows failure.
        errno = 0;
        long value = ptrace(PTRACE_PEEKDATA, static_cast<pid_t>(pid),
                            reinterpret_cast<void *>(word), nullptr);
        if (errno != 0)
            return false;
        // With 8-byte words, addr 0x1003 and size 4, bytes 3 to 6 of the word at 0x1000 are
        // copied.
        Travex::Address from = word < addr ? addr : word;
        Travex::Address to = word + wordSize < end ? word + wordSize : end;
        std::memcpy(out + (from - addr), reinterpret_cast<unsigned char *>(&value) + (from - word),
                    to - from);
    }
    return true;
}
