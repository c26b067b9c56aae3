// The runtime library that the instrumentation side loads into an instrumented process. Only
// the names marked RT_EXPORT are exported for dynamic linking; the library is built with
// hidden visibility, so everything else is visible inside it alone.
#ifndef RUNTIME_RTCOMMON_H
#define RUNTIME_RTCOMMON_H

#include <cstdint>

#define RT_EXPORT __attribute__((visibility("default")))

extern "C" {

// ---- Heap (RTheap.cpp) ----

extern int TRAVEXheap_mmapFlags;
extern uint64_t TRAVEXheap_loAddr;
extern uint64_t TRAVEXheap_hiAddr;
extern int TRAVEXheap_align;

/** The record stored directly after each block's last byte. Blocks are only
 *  TRAVEXheap_align-aligned, so a trailer may sit off its natural alignment and is always
 *  copied in and out as bytes. */
struct heapTrailer {
    uint64_t addr;  // the block handed out
    uint64_t base;  // what was mapped or allocated
    uint64_t len;   // its length
    int32_t kind;   // TRAVEXheap_kindMapped or TRAVEXheap_kindMalloc
    heapTrailer *prev;
    heapTrailer *next;
};
static_assert(sizeof(heapTrailer) == 48, "the trailer is 48 bytes");
enum { TRAVEXheap_kindMapped = 1, TRAVEXheap_kindMalloc = 2 };

/** The newest trailer of the live blocks (points at a possibly unaligned record). */
extern heapTrailer *Heaps;

RT_EXPORT void *TRAVEXos_malloc(uint64_t size, uint64_t lo, uint64_t hi);
int TRAVEXos_free(void *addr);
bool TRAVEXheap_useMalloc(uint64_t lo, uint64_t hi);
int TRAVEXheap_mmapFdOpen(void);
void TRAVEXheap_mmapFdClose(int fd);
/** Test-only: makes TRAVEXos_malloc take the C-allocator path. */
extern bool TRAVEXheap_forceMallocForTests;

struct TRAVEXmemoryMapEntry {
    uint64_t start;
    uint64_t size;
};
enum { TRAVEXmemoryMapCapacity = 1024 };
int TRAVEXgetMemoryMap(int *count, TRAVEXmemoryMapEntry **maps);

// ---- Address translation (RTmemoryMapper.cpp) ----

struct RTmemoryMapperEntry {
    uint64_t lo;     // first address of the range
    uint64_t hi;     // first address past it
    int64_t shift;   // RTmemoryMapper_noTranslation: no translation
    uint64_t unused; // kept by the writer, not read here
};
enum { RTmemoryMapperCapacity = 1024 };
/** Written from outside the process by the instrumenter; its layout is shared with it. The
 *  writer makes guard1 differ from guard2 for the time of a change. */
struct RTmemoryMapperTable {
    int32_t guard1;
    int32_t guard2;
    int32_t size;
    int32_t padding;
    RTmemoryMapperEntry entries[RTmemoryMapperCapacity];
};
static_assert(sizeof(RTmemoryMapperTable) == 32784, "the table layout is shared with its writer");
static const int64_t RTmemoryMapper_noTranslation = -1;

RT_EXPORT extern RTmemoryMapperTable RTmemoryMapper;
RT_EXPORT uint64_t RTtranslateMemory(uint64_t addr);
RT_EXPORT int64_t RTtranslateMemoryShift(uint64_t addr);

// ---- Shadow entries (RTshadow.cpp) ----

extern int RTuntranslatedEntryCounter;
RT_EXPORT void RThandleShadow(int mode, void *pointAddr, void *callbackId, void *calculation);

// ---- Global handlers of rewritten static programs (RTglobals.cpp) ----

/** Around the indirect-relocation table: the rewriter (or a linker script) places the
 *  24-byte records strictly between these two variables, so the first record starts just
 *  after TRAVEXirel_start and the last one ends at TRAVEXirel_end. Each sits in a section of
 *  its own (".data.TRAVEXirel_start", ".data.TRAVEXirel_end") for the script to place. */
extern uint64_t TRAVEXirel_start;
extern uint64_t TRAVEXirel_end;
void TRAVEXglobal_ctors_handler(void);
void TRAVEXglobal_dtors_handler(void);
void TRAVEXglobal_irel_handler(void);

// ---- Thread lock (RTthread.cpp) ----

static const unsigned long TC_LOCK_NO_OWNER = 0;
struct tc_lock_t {
    int32_t mutex;     // 0 free, 1 taken
    unsigned long tid; // the owner, TC_LOCK_NO_OWNER when none
};
int tc_lock_lock(tc_lock_t *lock);

} // extern "C"

// ---- Cycle rate (RTcycles.cpp) ----

double calcCyclesPerSecond_sys(void);
RT_EXPORT double calcCyclesPerSecondOS(void);

#endif
