/*
 * Keeps the list of objects loaded in a process and answers which of them holds an address or
 * carries a name. A LoadedLib turns file offsets into process addresses and back through its load
 * address, and its mapped regions decide which addresses belong to it. AddressTranslate owns the
 * objects in libs as well as exec, and the pointers its lookups hand out are borrowed from it.
 */
#include "addrtranslate.h"

namespace Travex {

bool ProcessReader::isAsync() {
    return false;
}

// Addresses not yet known start at 0, and getLibAtAddress reads a zero dynamic address as unknown.
LoadedLib::LoadedLib(std::string name, Address load_addr)
    : name(std::move(name)), load_addr(load_addr), data_load_addr(0), dynamic_addr(0),
      regions_read(0), should_clean(false), regions_found(0), symreader_factory(nullptr),
      up_ptr(nullptr) {}

LoadedLib::~LoadedLib() {}

Address LoadedLib::offToAddress(Address offset) {
    return offset + getCodeLoadAddr();
}

Address LoadedLib::addrToOffset(Address addr) {
    return addr - getCodeLoadAddr();
}

Address LoadedLib::getCodeLoadAddr() const {
    return load_addr;
}

Address LoadedLib::getDataLoadAddr() const {
    return data_load_addr;
}

Address LoadedLib::getDynamicAddr() const {
    return dynamic_addr;
}

void LoadedLib::getOutputs(std::string &filename, Address &code, Address &data) {
    filename = name;
    code = load_addr;
    data = 0;
}

void LoadedLib::setDataLoadAddr(Address addr) {
    data_load_addr = addr;
}

std::string LoadedLib::getName() const {
    return name;
}

bool LoadedLib::shouldClean() {
    return should_clean;
}

void LoadedLib::setShouldClean(bool flag) {
    should_clean = flag;
}

void LoadedLib::setFactory(SymbolReaderFactory *factory) {
    symreader_factory = factory;
}

void *LoadedLib::getUpPtr() {
    return up_ptr;
}

void LoadedLib::setUpPtr(void *pointer) {
    up_ptr = pointer;
}

void LoadedLib::add_mapped_region(Address start, unsigned long size) {
    mapped_regions.push_back(std::make_pair(start, size));
}

AddressTranslate::AddressTranslate(int pid, int phandle, std::string exename)
    : pid(pid), phandle(phandle), creation_error(false), exec_name(std::move(exename)),
      exec(nullptr), symfactory(nullptr), read_abort(false) {}

// The executable may also be in libs. Clearing exec when the loop meets it keeps the final delete
// from freeing it twice; an executable outside the list is freed there.
AddressTranslate::~AddressTranslate() {
    for (LoadedLib *lib : libs) {
        if (lib == exec)
            exec = nullptr;
        delete lib;
    }
    delete exec;
}

Address AddressTranslate::getLibraryTrapAddrSysV() {
    return 0;
}

namespace {

// A region includes its start and excludes its end: start 0x1000 with size 0x200 covers 0x11FF but
// not 0x1200. Subtracting the start, once addr is known not to lie below it, avoids the overflow
// that start plus size could have at the top of the address space.
bool covers(LoadedLib *lib, Address addr) {
    LoadedLib::Regions *regions = lib->getMappedRegions();
    if (!regions)
        return false;
    for (const auto &region : *regions)
        if (addr >= region.first && addr - region.first < region.second)
            return true;
    return false;
}

} // namespace

// Leaves lib untouched when it returns false.
bool AddressTranslate::getLibAtAddress(Address addr, LoadedLib *&lib) {
    // The objects whose dynamic sections bracket the address are the likeliest owners; they
    // are asked first, and every other object after them.
    LoadedLib *below = nullptr;
    LoadedLib *above = nullptr;
    for (LoadedLib *candidate : libs) {
        Address dynamic = candidate->getDynamicAddr();
        if (dynamic == 0)
            continue;
        // With dynamic sections at 0x3000, 0x7000 and 0x9000, address 0x5000 picks 0x3000 as below
        // and 0x7000 as above.
        if (dynamic < addr && (!below || dynamic > below->getDynamicAddr()))
            below = candidate;
        if (dynamic > addr && (!above || dynamic < above->getDynamicAddr()))
            above = candidate;
    }
    for (LoadedLib *candidate : {below, above}) {
        if (candidate && covers(candidate, addr)) {
            lib = candidate;
            return true;
        }
    }
    // This pass also reaches objects without a dynamic address and one whose dynamic section
    // starts exactly at addr.
    for (LoadedLib *candidate : libs) {
        if (candidate == below || candidate == above)
            continue;
        if (covers(candidate, addr)) {
            lib = candidate;
            return true;
        }
    }
    return false;
}

LoadedLib *AddressTranslate::getLoadedLib(std::string name) {
    for (LoadedLib *lib : libs)
        if (lib->getName() == name)
            return lib;
    return nullptr;
}

// Replaces what the vector held; the objects stay owned by this translation and must not be
// deleted by the caller.
bool AddressTranslate::getLibs(std::vector<LoadedLib *> &libs_out) {
    libs_out.clear();
    libs_out.insert(libs_out.end(), libs.begin(), libs.end());
    return true;
}

bool AddressTranslate::getArchLibs(std::vector<LoadedLib *> &) {
    return true;
}

LoadedLib *AddressTranslate::getExecutable() {
    return exec;
}

int AddressTranslate::getPid() {
    return pid;
}

void AddressTranslate::setReadAbort(bool flag) {
    read_abort = flag;
}

} // namespace Travex
