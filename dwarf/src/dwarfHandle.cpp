/*
 * Finds and opens the DWARF data of an ELF file and decides whether the file itself or its
 * separate debug file answers each kind of question. Construction only looks for the debug file;
 * the first call of init_dbg, directly or through an accessor, opens the data and creates the
 * frame parser. The outcome is kept in init_dwarf_status, so later calls just report it. The line,
 * type and frame pointers refer to members of the handle and are valid only as long as it lives.
 */
#include "dwarfHandle.h"

#include "dwarfDebug.h"

#include <cstring>

namespace Travex {
namespace DwarfTravex {

// The closing null ends the search loop in hasFrameData, so a new name has to go before it.
const char *const frame_section_names[] = {".debug_frame", ".eh_frame", nullptr};

// The map is built on the first call, so static initialisers elsewhere can use it too.
std::map<std::string, DwarfHandle *> &all_dwarf_handles() {
    static auto *handles = new std::map<std::string, DwarfHandle *>;
    return *handles;
}

DwarfHandle::ptr DwarfHandle::createDwarfHandle(const std::string &filename_, Elf_X *file_,
                                                void *dwarf_err_func) {
    auto &handles = all_dwarf_handles();
    // Names are compared as text: "a.out" and "./a.out" get separate handles.
    auto found = handles.find(filename_);
    if (found != handles.end())
        return found->second;
    DwarfHandle *handle = new DwarfHandle(filename_, file_, dwarf_err_func);
    handles[filename_] = handle;
    return handle;
}

DwarfHandle::DwarfHandle(const std::string &filename_, Elf_X *file_, void *)
    : file(file_), filename(filename_) {
    // Needs file and filename already set. It leaves dbg_file null unless a valid debug file is
    // found, and init_dbg chooses its data sources by that.
    locate_dbg_file();
}

DwarfHandle::~DwarfHandle() {
    // Whatever was opened is ended, also after a failed initialisation.
    if (dbg_file_data)
        dwarf_end(dbg_file_data);
    if (file_data)
        dwarf_end(file_data);
    sw.reset();
}

void DwarfHandle::locate_dbg_file() {
    if (!file || !file->isValid())
        return;
    std::string name;
    char *buffer = nullptr;
    unsigned long size = 0;
    if (!file->findDebugFile(filename, name, buffer, size))
        return;
    Elf_X *reader = Elf_X::newElf_X(buffer, size, name);
    if (!reader->isValid()) {
        dwarf_printf_int("[%s:%u] Invalid ELF file for debug info: %s\n", __FILE__, __LINE__,
                         name.c_str());
        reader->end();
        return;
    }
    dbg_file = reader;
    debug_filename = name;
}

namespace {

// Maps the ELF machine number to the toolkit's architecture; K10M and L10M count as x86-64.
// Arch_none makes init_dbg fail.
Architecture architectureOf(unsigned machine) {
    switch (machine) {
    case EM_386: return Arch_x86;
    case EM_X86_64: case EM_K10M: case EM_L10M: return Arch_x86_64;
    case EM_PPC: return Arch_ppc32;
    case EM_PPC64: return Arch_ppc64;
    case EM_ARM: return Arch_aarch32;
    case EM_AARCH64: return Arch_aarch64;
    case EM_CUDA: return Arch_cuda;
    default: return Arch_none;
    }
}

} // namespace

bool DwarfHandle::init_dbg() {
    if (init_dwarf_status == dwarf_status_ok)
        return true;
    if (init_dwarf_status == dwarf_status_error)
        return false;
    // Whatever happens below, the attempt is not repeated.
    init_dwarf_status = dwarf_status_error;
    if (!file || !file->isValid())
        return false;

    // A null result is kept and is no failure in itself, unlike one for the debug file below.
    file_data = dwarf_begin_elf(file->e_elfp(), DWARF_C_READ, nullptr);
    if (dbg_file) {
        dbg_file_data = dwarf_begin_elf(dbg_file->e_elfp(), DWARF_C_READ, nullptr);
        if (!dbg_file_data)
            return false;
        line_data = &dbg_file_data;
        type_data = &dbg_file_data;
        // Frame data is chosen apart from line and type data, because a separate debug file may
        // list the frame sections without their contents; the original file then serves them.
        frame_data = hasFrameData(dbg_file) ? &dbg_file_data : &file_data;
    } else {
        line_data = type_data = frame_data = &file_data;
    }

    // The machine field comes from the file: one this toolkit does not know fails the
    // initialisation rather than the process.
    Architecture arch = architectureOf(file->e_machine());
    if (arch == Arch_none) {
        dwarf_printf_int("[%s:%u] Unsupported archiecture in ELF file.\n", __FILE__, __LINE__);
        // The accessors must offer nothing after a failure; data already opened stays in its
        // members for the destructor to end.
        line_data = type_data = frame_data = nullptr;
        return false;
    }
    sw = DwarfFrameParser::create(*frame_data, file->e_elfp(), arch);
    // Set only once the parser exists, replacing the error status stored at the start.
    init_dwarf_status = dwarf_status_ok;
    return true;
}

Dwarf **DwarfHandle::line_dbg() {
    return init_dbg() ? line_data : nullptr;
}

Dwarf **DwarfHandle::type_dbg() {
    return init_dbg() ? type_data : nullptr;
}

Dwarf **DwarfHandle::frame_dbg() {
    return init_dbg() ? frame_data : nullptr;
}

bool DwarfHandle::hasFrameData(Elf_X *elfx) {
    if (!elfx || !elfx->isValid())
        return false;
    const Elf_X_Shdr &strtab = elfx->get_shdr(elfx->e_shstrndx());
    // Section names cannot be looked up without the name table; index 0 means that the file has
    // none.
    if (elfx->e_shstrndx() == 0 || !strtab.isValid() || !strtab.isDataValid())
        return false;
    const char *names = strtab.data();
    // Bounds each name read below: in a table of 100 bytes, a name at 95 has 5 bytes left, and a
    // strnlen result of 5 means that no terminator was found.
    std::size_t namesSize = strtab.dataSize();
    for (std::size_t i = 0; i < elfx->e_shnum(); ++i) {
        const Elf_X_Shdr &s = elfx->get_shdr(i);
        // A NOBITS section has a header but no bytes in the file, so its name alone does not count
        // as frame data.
        if (!s.isValid() || s.sh_type() == SHT_NOBITS)
            continue;
        // A name that does not lie whole inside the string table cannot be read: skipped.
        if (s.sh_name() >= namesSize ||
            strnlen(names + s.sh_name(), namesSize - s.sh_name()) == namesSize - s.sh_name())
            continue;
        for (const char *const *frameName = frame_section_names; *frameName; ++frameName)
            if (std::strcmp(names + s.sh_name(), *frameName) == 0)
                return true;
    }
    return false;
}

} // namespace DwarfTravex
} // namespace Travex
