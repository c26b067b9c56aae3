// Stand-in: reading a block of a traced process's memory.
#ifndef CORE_PTRACEBULKREAD_H
#define CORE_PTRACEBULKREAD_H

#include "ProcessReader.h"

/** Copies @p size bytes at @p addr of the traced, stopped process @p pid into @p buffer. False
 *  when any of them cannot be read; the buffer may then be partly written. */
bool PtraceBulkRead(Travex::Address addr, unsigned size, void *buffer, int pid);

#endif
