// Stand-in: building a System V translation and walking the dynamic linker's list of loaded
// objects (the r_debug record that DT_DEBUG points to) through the process reader.
#include "addrtranslate-sysv.h"

#include <elf.h>
#include <set>
#include <unistd.h>

namespace Travex {

namespace {

// Bounds on what is read of another process, so that a damaged list cannot loop or run away.
const unsigned maxDynamicEntries = 4096;
const unsigned maxObjects = 4096;
const unsigned maxNameLength = 4096;

bool readWord(ProcessReader *reader, unsigned size, Address addr, Address &out) {
    if (size == 4) {
        std::uint32_t v;
        if (!reader->ReadMem(addr, &v, 4))
            return false;
        out = v;
        return true;
    }
    std::uint64_t v;
    if (!reader->ReadMem(addr, &v, 8))
        return false;
    out = v;
    return true;
}

// A string of the process, read in pieces that end on 256-byte boundaries, so that no read
// crosses into a page the string does not reach.
bool readString(ProcessReader *reader, Address addr, std::string &out) {
    out.clear();
    while (out.size() < maxNameLength) {
        Address chunk = 256 - (addr % 256);
        char buf[256];
        if (!reader->ReadMem(addr, buf, static_cast<unsigned>(chunk)))
            return false;
        for (Address i = 0; i < chunk; ++i) {
            if (buf[i] == '\0')
                return true;
            out += buf[i];
        }
        addr += chunk;
    }
    return false;
}

} // namespace

AddressTranslateSysV::AddressTranslateSysV(int pid, ProcessReader *reader,
                                           SymbolReaderFactory *factory, int phandle,
                                           std::string exename)
    : AddressTranslate(pid, phandle, exename), reader(reader), interpreter_base(0), phdr(0),
      page_size(0), set_interp_base(false), address_size(0), interpreter(nullptr),
      phdr_count(0), own_reader(false) {
    symfactory = factory;
    if (!this->reader && pid != getpid()) {
        this->reader = createDefaultDebugger(pid);
        own_reader = true;
        if (!this->reader->start())
            creation_error = true;
    }
}

AddressTranslateSysV::~AddressTranslateSysV() {
    if (own_reader) {
        if (!creation_error)
            reader->done();
        delete reader;
    }
}

bool AddressTranslateSysV::refresh() {
    for (LoadedLib *lib : libs)
        if (lib != exec)
            delete lib;
    libs.clear();

    if (!setAddressSize() || !setInterpreterBase())
        return false;
    LoadedLib *aout = getAOut();
    libs.push_back(aout);
    if (!reader)
        return true;

    Address dynamic = 0;
    for (unsigned i = 0; i < phdr_count; ++i) {
        ProgramHeader ph;
        if (!readProgramHeader(i, ph))
            break;
        if (ph.type == PT_DYNAMIC) {
            dynamic = aout->getCodeLoadAddr() + ph.vaddr;
            break;
        }
    }
    if (!dynamic)
        return true; // a static executable: nothing else is loaded
    aout->dynamic_addr = dynamic;

    Address debug = 0;
    for (unsigned i = 0; i < maxDynamicEntries; ++i) {
        Address tag = 0, value = 0;
        Address entry = dynamic + Address(i) * 2 * address_size;
        if (!readWord(reader, address_size, entry, tag) ||
            !readWord(reader, address_size, entry + address_size, value) || tag == DT_NULL)
            break;
        if (tag == DT_DEBUG) {
            debug = value;
            break;
        }
    }
    if (!debug)
        return true;

    // r_debug: a version word, then the first link_map; each link_map holds the load bias,
    // the name, the dynamic section and the next record, one word each.
    Address node = 0;
    if (!readWord(reader, address_size, debug + address_size, node))
        return false;
    std::set<Address> seen;
    for (unsigned count = 0; node && count < maxObjects && seen.insert(node).second; ++count) {
        Address base = 0, nameAddr = 0, ld = 0, next = 0;
        if (!readWord(reader, address_size, node, base) ||
            !readWord(reader, address_size, node + address_size, nameAddr) ||
            !readWord(reader, address_size, node + 2 * address_size, ld) ||
            !readWord(reader, address_size, node + 3 * address_size, next))
            return false;
        if (count > 0) { // the first record is the executable's own
            std::string name;
            if (nameAddr && !readString(reader, nameAddr, name))
                return false;
            LoadedLib *lib = new LoadedLib(name, base);
            lib->dynamic_addr = ld;
            lib->setFactory(symfactory);
            libs.push_back(lib);
        }
        node = next;
    }
    return true;
}

} // namespace Travex
