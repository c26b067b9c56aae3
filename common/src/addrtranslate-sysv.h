// The System V (Linux) translation of a process's loaded objects, and the ptrace reader of a
// process's memory.
#ifndef COMMON_ADDRTRANSLATE_SYSV_H
#define COMMON_ADDRTRANSLATE_SYSV_H

#include "addrtranslate.h"

namespace Travex {

class FCNode;

class ProcessReaderPtrace : public ProcessReader {
public:
    explicit ProcessReaderPtrace(int pid);
    /** Attaches to the process; true only when it is attached and stopped. */
    bool start() override;
    bool ReadMem(Address addr, void *buffer, unsigned size) override;
    /** Not offered by this reader: calling it is a programming error. */
    bool GetReg(const MachRegister &reg, MachRegisterVal &value) override;
    /** Detaches; true on success. */
    bool done() override;

private:
    int pid;
};

class AddressTranslateSysV : public AddressTranslate {
public:
    /** A translation of process @p pid read through @p reader; without a reader it makes one
     *  (createDefaultDebugger) and owns it. */
    AddressTranslateSysV(int pid, ProcessReader *reader, SymbolReaderFactory *factory,
                         int phandle = 0, std::string exename = "");
    ~AddressTranslateSysV() override;
    /** Finds the executable and the objects the dynamic linker has loaded. */
    bool refresh() override;

    ProcessReader *createDefaultDebugger(int pid);
    /** The canonical path of the process's executable; empty while it cannot be resolved. */
    std::string getExecName();
    bool setInterpreter();
    bool setAddressSize();
    /** The executable's object with its load address, made once. */
    LoadedLib *getAOut();
    bool setInterpreterBase();

protected:
    /** One program header of the executable as the process has it in memory. */
    struct ProgramHeader {
        std::uint32_t type;
        Address offset, vaddr, memsz;
    };
    /** Reads program header @p index at the program-header address; false when it cannot. */
    bool readProgramHeader(unsigned index, ProgramHeader &out);

    ProcessReader *reader;
    Address interpreter_base;
    Address phdr;
    std::uint64_t page_size;
    bool set_interp_base;
    unsigned address_size;
    FCNode *interpreter;
    unsigned phdr_count;
    bool own_reader;
};

} // namespace Travex

#endif
