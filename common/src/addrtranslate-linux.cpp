#include "addrtranslate-sysv.h"

#include "FileCache.h"
#include "PtraceBulkRead.h"
#include "parseauxv.h"
#include "pathName.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Travex {

namespace {

std::string procPath(int pid, const char *leaf) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", pid, leaf);
    return path;
}

// The file offset of the program headers of the ELF file @p path, read from its file header.
bool programHeaderOffset(const std::string &path, unsigned address_size, Address &offset) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char header[sizeof(Elf64_Ehdr)];
    std::size_t wanted = address_size == 4 ? sizeof(Elf32_Ehdr) : sizeof(Elf64_Ehdr);
    bool ok = pread(fd, header, wanted, 0) == static_cast<ssize_t>(wanted) &&
              std::memcmp(header, ELFMAG, SELFMAG) == 0 &&
              header[EI_CLASS] == (address_size == 4 ? ELFCLASS32 : ELFCLASS64);
    close(fd);
    if (!ok)
        return false;
    if (address_size == 4) {
        Elf32_Ehdr e;
        std::memcpy(&e, header, sizeof e);
        offset = e.e_phoff;
    } else {
        Elf64_Ehdr e;
        std::memcpy(&e, header, sizeof e);
        offset = e.e_phoff;
    }
    return true;
}

} // namespace

ProcessReaderPtrace::ProcessReaderPtrace(int pid) : pid(pid) {}

bool ProcessReaderPtrace::start() {
    if (ptrace(PTRACE_ATTACH, static_cast<pid_t>(pid), nullptr, nullptr) != 0)
        return false;
    for (;;) {
        int status = 0;
        pid_t waited = waitpid(static_cast<pid_t>(pid), &status, 0);
        if (waited < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status))
            return false;
        if (!WIFSTOPPED(status))
            continue;
        if (WSTOPSIG(status) == SIGSTOP)
            return true;
        // Another signal arrived first: it is the process's, so it goes back to it and the
        // attach's own stop is still to come.
        if (ptrace(PTRACE_CONT, static_cast<pid_t>(pid), nullptr,
                   reinterpret_cast<void *>(static_cast<long>(WSTOPSIG(status)))) != 0)
            return false;
    }
}

bool ProcessReaderPtrace::ReadMem(Address addr, void *buffer, unsigned size) {
    return PtraceBulkRead(addr, size, buffer, pid);
}

bool ProcessReaderPtrace::GetReg(const MachRegister &, MachRegisterVal &) {
    assert(0);
    return false;
}

bool ProcessReaderPtrace::done() {
    return ptrace(PTRACE_DETACH, static_cast<pid_t>(pid), nullptr, nullptr) == 0;
}

ProcessReader *AddressTranslateSysV::createDefaultDebugger(int pid) {
    return new ProcessReaderPtrace(pid);
}

std::string AddressTranslateSysV::getExecName() {
    if (exec_name.empty())
        exec_name = resolve_file_path(procPath(pid, "exe"));
    return exec_name;
}

bool AddressTranslateSysV::setInterpreter() {
    if (interpreter)
        return true;
    FCNode *node = files.getNode(getExecName(), symfactory);
    if (!node)
        return false;
    // A static executable names no interpreter and leaves the node null.
    interpreter = files.getNode(node->getInterpreter(), symfactory);
    if (interpreter)
        interpreter->markInterpreter();
    return true;
}

bool AddressTranslateSysV::setAddressSize() {
    if (address_size)
        return true;
    if (!setInterpreter())
        return false;
    if (interpreter) {
        address_size = interpreter->getAddrSize();
        return true;
    }
    if (pid == getpid()) {
        address_size = sizeof(void *);
        return true;
    }
    FCNode *node = files.getNode(procPath(pid, "exe"), symfactory);
    if (!node)
        return false;
    address_size = node->getAddrSize();
    return address_size != 0;
}

bool AddressTranslateSysV::readProgramHeader(unsigned index, ProgramHeader &out) {
    // An ELF file header counts at most 65535 program headers; a larger count read from the
    // process is not believed.
    const unsigned maxProgramHeaders = 0xffff;
    if (!reader || !phdr || index >= maxProgramHeaders)
        return false;
    if (address_size == 4) {
        Elf32_Phdr ph;
        if (!reader->ReadMem(phdr + Address(index) * sizeof ph, &ph, sizeof ph))
            return false;
        out = {ph.p_type, ph.p_offset, ph.p_vaddr, ph.p_memsz};
    } else {
        Elf64_Phdr ph;
        if (!reader->ReadMem(phdr + Address(index) * sizeof ph, &ph, sizeof ph))
            return false;
        out = {ph.p_type, ph.p_offset, ph.p_vaddr, ph.p_memsz};
    }
    return true;
}

LoadedLib *AddressTranslateSysV::getAOut() {
    if (exec)
        return exec;

    Address load = 0;
    bool foundLoad = false, foundPhdr = false;
    ProgramHeader firstLoad = {0, 0, 0, 0}, phdrHeader = {0, 0, 0, 0};
    // The auxiliary vector's header count bounds the scan, so a damaged table cannot send it
    // through the process's memory.
    for (unsigned i = 0; i < phdr_count && !(foundLoad && foundPhdr); ++i) {
        ProgramHeader ph;
        if (!readProgramHeader(i, ph))
            break;
        if (ph.type == PT_LOAD && !foundLoad) {
            firstLoad = ph;
            foundLoad = true;
        } else if (ph.type == PT_PHDR) {
            phdrHeader = ph;
            foundPhdr = true;
        } else if (ph.type > PT_TLS) {
            break;
        }
    }

    if (foundLoad && firstLoad.vaddr == 0) {
        // A position-independent executable: the headers' address in memory less their
        // address in the file's own layout.
        if (foundPhdr) {
            load = phdr - phdrHeader.vaddr;
        } else {
            // A static one carries no PT_PHDR; its file header says where the table lies.
            Address offset = 0;
            if (programHeaderOffset(getExecName(), address_size, offset) &&
                offset >= firstLoad.offset)
                load = phdr - (offset - firstLoad.offset);
        }
    }

    exec = new LoadedLib(getExecName(), load);
    exec->setFactory(symfactory);
    return exec;
}

bool AddressTranslateSysV::setInterpreterBase() {
    if (set_interp_base)
        return true;
    AuxvParser *parser = AuxvParser::createAuxvParser(pid, address_size);
    if (!parser)
        return false;
    interpreter_base = parser->getInterpreterBase();
    phdr = parser->getProgramBase();
    phdr_count = parser->getProgramHeaderCount();
    page_size = parser->getPageSize();
    set_interp_base = true;
    parser->deleteAuxvParser();
    return true;
}

} // namespace Travex
