// The object reader's frame questions, answered through the file's shared DWARF view.
#include "Object.h"

#include "DwarfFrameParser.h"
#include "Symtab.h"
#include "dwarfHandle.h"

#include <cassert>

namespace Travex {
namespace Quillet {

// A handle whose initialisation failed has no frame parser: the file's DWARF comes from
// outside, so that answers false rather than ending the process.
bool Object::hasFrameDebugInfo() {
    if (!dwarf)
        return false;
    dwarf->frame_dbg();
    DwarfTravex::DwarfFrameParser::Ptr parser = dwarf->frameParser();
    if (!parser)
        return false;
    return parser->hasFrameDebugInfo();
}

bool Object::getRegValueAtFrame(Address pc, MachRegister reg, MachRegisterVal &reg_result,
                                ProcessReader *reader) {
    DwarfTravex::FrameErrors_t err = DwarfTravex::FE_No_Error;
    if (dwarf)
        dwarf->frame_dbg();
    DwarfTravex::DwarfFrameParser::Ptr parser = dwarf ? dwarf->frameParser() : nullptr;
    if (!parser) {
        Symtab::setSymtabError(err);
        return false;
    }
    bool result = parser->getRegValueAtFrame(pc, reg, reg_result, reader, err);
    Symtab::setSymtabError(err);
    return result;
}

void Object::parseDwarfTypes(Symtab *) {
    assert(0);
}

std::string Object::convertCharToString(const char *ptr) {
    return ptr ? std::string(ptr) : std::string();
}

} // namespace Quillet
} // namespace Travex
