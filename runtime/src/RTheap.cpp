// Blocks placed inside a caller-given address window, each followed by its trailer.
#include "RTcommon.h"
#include "RTplatform.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" {

int TRAVEXheap_mmapFlags = 0x22; // private and anonymous
uint64_t TRAVEXheap_loAddr = 0x10000;
uint64_t TRAVEXheap_hiAddr = ~uint64_t(0);
int TRAVEXheap_align = 4;
heapTrailer *Heaps = nullptr;
bool TRAVEXheap_forceMallocForTests = false;

} // extern "C"

namespace {

const uint64_t trailerSize = sizeof(heapTrailer);
uint64_t pageSize = 0;

// Trailers sit at the end of blocks that are only 4-aligned: copy them as bytes.
heapTrailer loadTrailer(const heapTrailer *at) {
    heapTrailer t;
    std::memcpy(&t, at, sizeof t);
    return t;
}

void storeTrailer(heapTrailer *at, const heapTrailer &t) {
    std::memcpy(at, &t, sizeof t);
}

void setPrev(heapTrailer *at, heapTrailer *prev) {
    std::memcpy(reinterpret_cast<char *>(at) + offsetof(heapTrailer, prev), &prev, sizeof prev);
}

void setNext(heapTrailer *at, heapTrailer *next) {
    std::memcpy(reinterpret_cast<char *>(at) + offsetof(heapTrailer, next), &next, sizeof next);
}

void linkAtHead(heapTrailer *at) {
    heapTrailer t = loadTrailer(at);
    t.prev = nullptr;
    t.next = Heaps;
    storeTrailer(at, t);
    if (Heaps)
        setPrev(Heaps, at);
    Heaps = at;
}

void unlink(const heapTrailer &t) {
    if (t.prev)
        setNext(t.prev, t.next);
    else
        Heaps = t.next;
    if (t.next)
        setPrev(t.next, t.prev);
}

void *fromMalloc(uint64_t size, uint64_t lo, uint64_t hi) {
    const uint64_t align = static_cast<uint64_t>(TRAVEXheap_align);
    // The sum is handed on as an int; one that does not fit would allocate a sliver and put
    // the trailer past its end.
    if (size > uint64_t(INT_MAX) - trailerSize - align)
        return nullptr;
    const uint64_t total = align + size + trailerSize;
    void *base = std::malloc(total);
    if (!base)
        return nullptr;
    uint64_t addr = reinterpret_cast<uint64_t>(base);
    addr = (addr + align - 1) / align * align;
    if (addr < lo || addr > hi || (size != 0 && size - 1 > hi - addr)) {
        std::free(base);
        return nullptr;
    }
    heapTrailer t{addr, reinterpret_cast<uint64_t>(base), total, TRAVEXheap_kindMalloc, nullptr, nullptr};
    auto *at = reinterpret_cast<heapTrailer *>(addr + size);
    storeTrailer(at, t);
    linkAtHead(at);
    return reinterpret_cast<void *>(addr);
}

void *fromMapping(uint64_t size, uint64_t lo, uint64_t hi) {
    if (size > uint64_t(INT_MAX) - trailerSize)
        return nullptr;
    const uint64_t length = size + trailerSize;
    if (lo > ~uint64_t(0) - (pageSize - 1))
        return nullptr; // the rounded low end would pass the top of the address space
    const uint64_t start = (lo + pageSize - 1) / pageSize * pageSize;
    for (uint64_t hint = start; hint <= hi && length <= hi - hint; hint += pageSize) {
        void *got = map_region(reinterpret_cast<void *>(hint), static_cast<int>(length), -1);
        if (!got)
            return nullptr; // no memory: further hints cannot do better
        const uint64_t addr = reinterpret_cast<uint64_t>(got);
        if (addr >= start && addr <= hi && length <= hi - addr) {
            heapTrailer t{addr, addr, length, TRAVEXheap_kindMapped, nullptr, nullptr};
            auto *at = reinterpret_cast<heapTrailer *>(addr + size);
            storeTrailer(at, t);
            linkAtHead(at);
            return got;
        }
        unmap_region(got, static_cast<int>(length));
        if (hint > ~uint64_t(0) - pageSize)
            break;
    }
    return nullptr;
}

} // namespace

extern "C" {

void *TRAVEXos_malloc(uint64_t size, uint64_t lo, uint64_t hi) {
    if (pageSize == 0)
        pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    if (size % static_cast<uint64_t>(TRAVEXheap_align) != 0)
        return reinterpret_cast<void *>(~uintptr_t(0));
    if (TRAVEXheap_useMalloc(lo, hi) || TRAVEXheap_forceMallocForTests)
        return fromMalloc(size, lo, hi);
    return fromMapping(size, lo, hi);
}

int TRAVEXos_free(void *addr) {
    const uint64_t wanted = reinterpret_cast<uint64_t>(addr);
    heapTrailer *at = Heaps;
    heapTrailer t{};
    while (at) {
        t = loadTrailer(at);
        if (t.addr == wanted)
            break;
        at = t.next;
    }
    if (!at)
        return 0;
    switch (t.kind) {
    case TRAVEXheap_kindMapped:
        // The trailer lies inside the mapping: unlink from the copy once it is gone, and
        // leave it linked where it was when the mapping stays.
        if (!unmap_region(reinterpret_cast<void *>(t.base), static_cast<int>(t.len))) {
            std::perror("TRAVEXos_free(munmap)");
            return -1;
        }
        unlink(t);
        return 0;
    case TRAVEXheap_kindMalloc:
        unlink(t);
        std::free(reinterpret_cast<void *>(t.base));
        return 0;
    default:
        unlink(t);
        std::fputs("TRAVEXos_free(): unknown inferior heap type\n", stderr);
        return -1;
    }
}

bool TRAVEXheap_useMalloc(uint64_t, uint64_t) {
    return false;
}

int TRAVEXheap_mmapFdOpen(void) {
    return open("/dev/zero", O_RDWR);
}

void TRAVEXheap_mmapFdClose(int fd) {
    close(fd);
}

} // extern "C"
