// Prints address, bytes and AT&T text of each instruction of an ELF file's .text, or of a hex
// byte string.
//
//   travex-disasm [--32|--64] [--limit N] [FILE | --hex "55 48 89 e5"]
//
// Without a file it disassembles its own program.
#include "ElfText.h"
#include "InstructionDecoder.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Travex;
using namespace Travex::Brennac;

namespace {

// Joins hex digits in pairs and skips white space and commas, even inside a pair, so "5 5" is the
// byte 55. For "4f" high becomes 4, then 4 * 16 + 15 = 79 is stored. An odd digit left over gives
// false, and out may already hold the earlier bytes.
bool parseHex(const std::string &text, std::vector<unsigned char> &out) {
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    return high < 0;
}

// A count written wholly in decimal digits, within range; anything else is no count.
bool parseCount(const char *text, unsigned long &out) {
    if (!std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char *end = nullptr;
    out = std::strtoul(text, &end, 10);
    return errno == 0 && *end == '\0';
}

// Returns 2 as the exit status for bad arguments; a file that cannot be used gives 1.
int usage() {
    std::fprintf(stderr, "usage: travex-disasm [--32|--64] [--limit N] [FILE | --hex BYTES]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::string file = "/proc/self/exe", hex;
    bool haveHex = false;
    Architecture forced = Arch_none;
    // Zero means no limit, so "--limit 0" prints everything.
    unsigned long limit = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--32")
            forced = Arch_x86;
        else if (a == "--64")
            forced = Arch_x86_64;
        else if (a == "--limit" && i + 1 < argc) {
            // Takes the next argument as the value. When "--limit" or "--hex" comes last there is
            // none, and the option falls through to usage().
            if (!parseCount(argv[++i], limit)) {
                std::fprintf(stderr, "travex-disasm: not a count: %s\n", argv[i]);
                return usage();
            }
        } else if (a == "--hex" && i + 1 < argc) {
            hex = argv[++i];
            haveHex = true;
        }
        else if (!a.empty() && a[0] != '-')
            file = a;
        else
            return usage();
    }
    ElfText text;
    if (haveHex) {
        if (!parseHex(hex, text.bytes) || text.bytes.empty()) {
            std::fprintf(stderr, "travex-disasm: not a hex byte string: \"%s\"\n", hex.c_str());
            return usage();
        }
        // Hex input carries no architecture, so 64-bit is assumed unless --32 is given; its
        // addresses start at 0.
        text.arch = Arch_x86_64;
    } else {
        const std::string error = readElfSection(file, ".text", text);
        if (!error.empty()) {
            std::fprintf(stderr, "travex-disasm: %s: %s\n", file.c_str(), error.c_str());
            return 1;
        }
    }
    // Applied after both kinds of input, so the option overrides the architecture found in the ELF
    // header too.
    if (forced != Arch_none)
        text.arch = forced;

    InstructionDecoder decoder(text.bytes.data(), text.bytes.size(), text.arch);
    unsigned long count = 0;
    for (;;) {
        // Taken before decode(), because the loop needs the address of the instruction's first
        // byte for both its position and its bytes.
        const unsigned char *at = decoder.cursor();
        Instruction insn = decoder.decode();
        // A size of 0 ends the listing. The limit is tested after decoding, so one more
        // instruction may be decoded than is printed.
        if (insn.size() == 0 || (limit && count >= limit))
            break;
        // The offset in the buffer plus the section's load address: offset 0x10 in a section at
        // 0x401000 prints as 401010.
        const std::uint64_t addr = text.address + static_cast<std::uint64_t>(at - text.bytes.data());
        std::string bytes;
        for (std::size_t k = 0; k < insn.size(); ++k) {
            // Room for two hex digits, a space and the closing null.
            char b[4];
            std::snprintf(b, sizeof b, "%02x ", at[k]);
            bytes += b;
        }
        // The byte column is 30 wide, enough for 10 bytes at three characters each; a longer
        // instruction pushes its text to the right.
        std::printf("%8llx:  %-30s %s\n", static_cast<unsigned long long>(addr), bytes.c_str(),
                    insn.format(addr).c_str());
        ++count;
    }
    return 0;
}
