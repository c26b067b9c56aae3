// The objects loaded into a process (its executable and shared libraries), their load addresses
// and mapped regions, and the translation between file offsets and addresses.
#ifndef COMMON_ADDRTRANSLATE_H
#define COMMON_ADDRTRANSLATE_H

#include "ProcessReader.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Travex {

class SymbolReaderFactory;

/** One object loaded into a process. */
class LoadedLib {
    friend class AddressTranslate;
    friend class AddressTranslateSysV;

public:
    typedef std::vector<std::pair<Address, unsigned long>> Regions;

    LoadedLib(std::string name, Address load_addr);
    virtual ~LoadedLib();

    /** The address of file offset @p offset in the process (wrapping like unsigned values). */
    virtual Address offToAddress(Address offset);
    virtual Address addrToOffset(Address addr);

    virtual Address getCodeLoadAddr() const;
    virtual Address getDataLoadAddr() const;
    /** The address of the object's dynamic section; 0 when none is recorded. */
    virtual Address getDynamicAddr() const;
    virtual void getOutputs(std::string &filename, Address &code, Address &data);

    void setDataLoadAddr(Address addr);
    std::string getName() const;
    bool shouldClean();
    void setShouldClean(bool flag);
    void setFactory(SymbolReaderFactory *factory);
    void *getUpPtr();
    void setUpPtr(void *pointer);

    /** Adds the region [@p start, @p start + @p size). */
    void add_mapped_region(Address start, unsigned long size);
    /** The object's mapped regions, read from its file on first use when none were added;
     *  null when they cannot be known. */
    Regions *getMappedRegions();

protected:
    std::string name;
    Address load_addr;
    Address data_load_addr;
    Address dynamic_addr;
    std::uint64_t regions_read;   // used by the region reader alone
    bool should_clean;
    Regions mapped_regions;
    std::uint64_t regions_found;  // used by the region reader alone
    SymbolReaderFactory *symreader_factory;
    void *up_ptr;
};

/** The loaded objects of one process. */
class AddressTranslate {
public:
    /** Rereads the process's list of loaded objects. */
    virtual bool refresh() = 0;
    virtual ~AddressTranslate();
    virtual Address getLibraryTrapAddrSysV();

    /** The object whose mapped regions contain @p addr; false, @p lib untouched, when none. */
    bool getLibAtAddress(Address addr, LoadedLib *&lib);
    /** The first object whose name equals @p name; null when none. */
    LoadedLib *getLoadedLib(std::string name);
    bool getLibs(std::vector<LoadedLib *> &libs_out);
    bool getArchLibs(std::vector<LoadedLib *> &libs_out);
    LoadedLib *getExecutable();
    int getPid();
    void setReadAbort(bool flag);

protected:
    AddressTranslate(int pid, int phandle, std::string exename);

    int pid;
    int phandle;          // kept for the platform subclass
    bool creation_error;  // kept for the platform subclass
    std::vector<LoadedLib *> libs;
    std::string exec_name;
    LoadedLib *exec;
    SymbolReaderFactory *symfactory;
    bool read_abort;
};

} // namespace Travex

#endif
