// One shared, lazily opened view of the DWARF data of an ELF file and of its separate debug
// file, registered process-wide by file name.
#ifndef DWARF_DWARFHANDLE_H
#define DWARF_DWARFHANDLE_H

#include "Architecture.h"
#include "DwarfFrameParser.h"
#include "Elf_X.h"

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <elfutils/libdw.h>
#include <map>
#include <string>

namespace Travex {
namespace DwarfTravex {

class DwarfHandle {
public:
    typedef DwarfHandle *ptr;

    /** The handle registered under @p filename_; made for (@p filename_, @p file_) and
     *  registered when there is none yet (an existing handle ignores @p file_). */
    static DwarfHandle::ptr createDwarfHandle(const std::string &filename_, Elf_X *file_,
                                              void *dwarf_err_func = nullptr);

    DwarfHandle(const std::string &filename_, Elf_X *file_, void *dwarf_err_func_);
    ~DwarfHandle();

    /** Opens the DWARF data on first use; false when that failed, now or before. */
    bool init_dbg();

    /** The DWARF data that serves line, type and call-frame questions (the place holding the
     *  chosen Dwarf*, which may itself be null); null when initialisation failed. */
    Dwarf **line_dbg();
    Dwarf **type_dbg();
    Dwarf **frame_dbg();

    Elf_X *origFile() { return file; }
    Elf_X *debugLinkFile() { return dbg_file; }
    boost::shared_ptr<DwarfFrameParser> frameParser() { return sw; }

    /** True when @p elfx holds the contents of a section named as in frame_section_names. */
    static bool hasFrameData(Elf_X *elfx);

private:
    enum { dwarf_status_uninitialized = 0, dwarf_status_error = 1, dwarf_status_ok = 2 };

    void locate_dbg_file();

    boost::shared_ptr<DwarfFrameParser> sw;
    std::uint32_t init_dwarf_status = dwarf_status_uninitialized;
    Dwarf *dbg_file_data = nullptr;
    Dwarf *file_data = nullptr;
    Dwarf **line_data = nullptr;
    Dwarf **type_data = nullptr;
    Dwarf **frame_data = nullptr;
    Elf_X *file;
    Elf_X *dbg_file = nullptr;
    std::string filename;
    std::string debug_filename;
};

/** Every handle made by createDwarfHandle, by file name. Never destroyed, so that its handles
 *  outlive every reader. */
std::map<std::string, DwarfHandle *> &all_dwarf_handles();

/** The sections that hold call-frame information, null-terminated. */
extern const char *const frame_section_names[];

} // namespace DwarfTravex
} // namespace Travex

#endif
