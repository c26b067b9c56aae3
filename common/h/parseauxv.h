// One reader of a process's auxiliary vector, shared among its users.
#ifndef COMMON_PARSEAUXV_H
#define COMMON_PARSEAUXV_H

#include "ProcessReader.h"

#include <map>

class AuxvParser {
public:
    /** The process's shared parser, made and read on first use; null when the vector cannot be
     *  read. Every parser returned is released once with deleteAuxvParser. Threads may make
     *  and release parsers at once. */
    static AuxvParser *createAuxvParser(int pid, unsigned address_size);
    void deleteAuxvParser();

    Travex::Address getInterpreterBase() const { return interpreter_base; }
    bool parsedVsyscall() const { return found_vsyscall; }
    Travex::Address getVsyscallBase() const { return vsyscall_base; }
    Travex::Address getVsyscallText() const { return vsyscall_text; }
    Travex::Address getVsyscallEnd() const { return vsyscall_end; }
    /** The address of the executable's program headers. */
    Travex::Address getProgramBase() const { return phdr; }
    /** How many program headers the executable has; 0 when the vector does not say. */
    unsigned getProgramHeaderCount() const { return phdr_count; }
    unsigned getPageSize() const { return page_size; }

protected:
    AuxvParser(int pid, unsigned address_size);
    ~AuxvParser();
    /** Fills the fields below from the process's auxiliary vector; true on success. */
    bool readAuxvInfo();
    /** Removes the registry entry of the process when it is this parser's; the caller holds
     *  the registry's lock. */
    void unregister();

    static std::map<int, AuxvParser *> pid_to_parser;

    int pid;
    int ref_count;
    bool create_err;
    Travex::Address interpreter_base;
    Travex::Address vsyscall_base;
    Travex::Address vsyscall_text;
    Travex::Address vsyscall_end;
    bool found_vsyscall;
    Travex::Address phdr;
    unsigned page_size;
    unsigned addr_size;
    unsigned phdr_count;
};

#endif
