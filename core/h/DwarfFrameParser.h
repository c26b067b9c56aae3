// Stand-in: the DWARF library's call-frame parser over libdw's call-frame information.
#ifndef CORE_DWARFFRAMEPARSER_H
#define CORE_DWARFFRAMEPARSER_H

#include "Address.h"
#include "Architecture.h"
#include "MachRegister.h"
#include "ProcessReader.h"

#include <boost/shared_ptr.hpp>
#include <elfutils/libdw.h>
#include <libelf.h>

namespace Travex {
namespace DwarfTravex {

/** Why a frame query failed; FE_No_Error is where a query starts. */
enum FrameErrors_t {
    FE_Bad_Frame_Data = 15,
    FE_No_Frame_Entry = 16,
    FE_Frame_Read_Error = 17,
    FE_Frame_Eval_Error = 18,
    FE_No_Error = 19
};

class DwarfFrameParser {
public:
    typedef boost::shared_ptr<DwarfFrameParser> Ptr;

    /** A parser over the .debug_frame of @p dbg when it has one, else over the .eh_frame (or
     *  .debug_frame) that libdw finds in @p elf. Either may be null. */
    static Ptr create(Dwarf *dbg, Elf *elf, Architecture arch);
    ~DwarfFrameParser();

    Architecture arch() const { return arch_; }
    /** True when call-frame information was found. */
    bool hasFrameDebugInfo() const { return cfi_ != nullptr; }

    /** The value that @p reg holds in the caller of the frame that is at @p pc (a file
     *  address): the stack pointer gives the canonical frame address, the program counter the
     *  return address, any other register its saved value. Registers and memory of the frame
     *  are read through @p reader. False with @p err set when that cannot be worked out. */
    bool getRegValueAtFrame(Address pc, MachRegister reg, MachRegisterVal &reg_result,
                            ProcessReader *reader, FrameErrors_t &err);

private:
    DwarfFrameParser(Dwarf_CFI *cfi, bool ownCfi, Architecture arch)
        : cfi_(cfi), ownCfi_(ownCfi), arch_(arch) {}

    Dwarf_CFI *cfi_;
    bool ownCfi_;
    Architecture arch_;
};

} // namespace DwarfTravex
} // namespace Travex

#endif
