// Stand-in: the reader of another process's memory and registers, as the address translation
// uses it.
#ifndef CORE_PROCESSREADER_H
#define CORE_PROCESSREADER_H

#include "Address.h"

namespace Travex {

typedef unsigned long MachRegisterVal;
class MachRegister;

class ProcessReader {
public:
    ProcessReader() {}
    /** Prepares the reader; true when the process can be read. */
    virtual bool start() = 0;
    /** False: reads complete before they return. */
    virtual bool isAsync();
    virtual bool ReadMem(Address addr, void *buffer, unsigned size) = 0;
    virtual bool GetReg(const MachRegister &reg, MachRegisterVal &value) = 0;
    /** Ends the reading; true on success. */
    virtual bool done() = 0;
    virtual ~ProcessReader() {}
};

} // namespace Travex

#endif
