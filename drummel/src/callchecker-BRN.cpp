// The call checker over the instruction library's decoder.
#include "callchecker.h"

#include "DrmProcessState.h"
#include "InstructionDecoder.h"
#include "drummelErrors.h"
#include "entryIDs.h"

#include <cstdint>
#include <cstring>

namespace Travex {
namespace Drummel {

namespace {
const unsigned maxCallLength = 6;
const unsigned char directCallOpcode = 0xe8;
const unsigned directCallLength = 5;

bool onlyPrefixes(const unsigned char *bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b = bytes[i];
        bool prefix = (b >= 0x40 && b <= 0x4f) || b == 0x66 || b == 0x67 || b == 0xf2 ||
                      b == 0xf3 || b == 0xf0 || b == 0x2e || b == 0x36 || b == 0x3e ||
                      b == 0x26 || b == 0x64 || b == 0x65;
        if (!prefix)
            return false;
    }
    return true;
}
} // namespace

bool CallChecker::isPrevInstrACall(Address addr, Address &target) {
    sw_printf("[%s:%u] - isPrevInstrACall on %lx\n", __FILE__, __LINE__,
              static_cast<unsigned long>(addr));
    if (addr == 0)
        return false;

    // The bytes before addr may begin on a page that is not mapped: start later until a read
    // succeeds.
    unsigned char buffer[maxCallLength];
    unsigned n = 0;
    for (unsigned back = maxCallLength; back > 0; --back) {
        if (addr < back)
            continue;
        if (proc->readMem(buffer, addr - back, back)) {
            n = back;
            break;
        }
    }
    if (n == 0) {
        target = 0;
        return false;
    }

    // The longest window first: a longer instruction sequence ending at addr wins.
    for (unsigned w = n; w > 0; --w) {
        const unsigned char *window = buffer + (n - w);
        Brennac::InstructionDecoder decoder(window, w, proc->getArchitecture());
        std::size_t total = 0;
        Brennac::Instruction last;
        while (total < w) {
            Brennac::Instruction insn = decoder.decode();
            if (!insn.isValid() || insn.size() == 0 || insn.size() > w - total)
                break;
            total += insn.size();
            last = insn;
        }
        if (total != w || !last.isValid() || last.getOperation().getID() != e_call)
            continue;
        // Only a direct call whose five bytes lie whole in the bytes read names its target
        // (prefixes may stand before them); any other call (through a register or memory) has
        // none to tell.
        target = 0;
        std::size_t callAt = w - last.size();
        if (last.size() >= directCallLength && window[w - directCallLength] == directCallOpcode &&
            onlyPrefixes(window + callAt, last.size() - directCallLength)) {
            std::int32_t disp;
            std::memcpy(&disp, window + w - 4, 4);
            target = addr + static_cast<Address>(static_cast<std::int64_t>(disp));
            sw_printf("[%s:%u] - Found call encoded by %d to %lx (addr = %lx, disp = %lx)\n",
                      __FILE__, __LINE__, static_cast<int>(buffer[0]),
                      static_cast<unsigned long>(target), static_cast<unsigned long>(addr),
                      static_cast<unsigned long>(static_cast<long>(disp)));
        }
        return true;
    }
    target = 0;
    return false;
}

} // namespace Drummel
} // namespace Travex
