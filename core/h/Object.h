// Stand-in: the symbol-table library's object reader, reduced to the handle through which it
// answers frame questions. The frame queries themselves are the library's own.
#ifndef CORE_QUILLET_OBJECT_H
#define CORE_QUILLET_OBJECT_H

#include "Address.h"
#include "MachRegister.h"
#include "ProcessReader.h"

#include <string>

namespace Travex {
namespace DwarfTravex {
class DwarfHandle;
}
namespace Quillet {

class Symtab;

class Object {
public:
    explicit Object(DwarfTravex::DwarfHandle *dwarf) : dwarf(dwarf) {}

    bool hasFrameDebugInfo();
    bool getRegValueAtFrame(Address pc, MachRegister reg, MachRegisterVal &reg_result,
                            ProcessReader *reader);
    void parseDwarfTypes(Symtab *obj);
    static std::string convertCharToString(const char *ptr);

    DwarfTravex::DwarfHandle *dwarf;
};

} // namespace Quillet
} // namespace Travex

#endif
