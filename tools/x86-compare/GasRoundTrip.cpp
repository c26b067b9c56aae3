#include "GasRoundTrip.h"

#include "InstructionDecoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <cctype>

#include <unistd.h>

namespace X86Comparison {

namespace {

using namespace Travex;
using namespace Travex::Brennac;

// The toolkit's own spellings that the assembler takes in another form (the commented
// classes of the objdump comparison): the returns by their kind.
std::string forAssembler(std::string text) {
    for (const auto& r : {std::make_pair("ret near", "ret"), std::make_pair("ret far", "lret")})
        if (text.compare(0, std::strlen(r.first), r.first) == 0)
            text = r.second + text.substr(std::strlen(r.first));
    return text;
}

// Why the assembler's instruction may print another text without a fault of ours, or nullptr.
const char* listedDifference(const std::string& text, const std::string& back) {
    const std::string mnemonic = text.substr(0, text.find(' '));
    // A displacement of zero prints as 0x0( and the assembler leaves it out.
    if (text.find("0x0(") != std::string::npos && back.find("0x0(") == std::string::npos)
        return "a base with a zero displacement prints 0x0(";
    // The x87 Intel names: fstsw, fstcw, fstenv and fsave are the forms without the wait,
    // which the assembler spells fnstsw ... and assembles with a wait before them.
    for (const char* n : {"fstsw", "fstcw", "fstenv", "fsave", "fclex", "finit"})
        if (mnemonic == n && back == "(bad)")
            return "x87 Intel names: fstsw for fnstsw and the like";
    // The reversed x87 subtractions and divisions: the AT&T spelling of the register forms
    // names them the other way round.
    static const char* const reversed[][2] = {{"fsub", "fsubr"}, {"fsubp", "fsubrp"}, {"fdiv", "fdivr"},
                                              {"fdivp", "fdivrp"}};
    const std::string backMnemonic = back.substr(0, back.find(' '));
    for (const auto& r : reversed)
        if ((mnemonic == r[0] && backMnemonic == r[1]) || (mnemonic == r[1] && backMnemonic == r[0]))
            return "x87 Intel names of the reversed subtractions and divisions";
    return nullptr;
}

// Prefix words and their order aside, the text as the listing compares it.
std::string mnemonicOf(const std::string& text) {
    std::string t = text;
    for (const char* w : {"lock ", "rep ", "repe ", "repne "})
        if (t.compare(0, std::strlen(w), w) == 0)
            t = t.substr(std::strlen(w));
    return t.substr(0, t.find(' '));
}

std::vector<unsigned char> hexBytes(const std::string& s) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

} // namespace

bool roundTrip(const uint8_t* code, size_t size, bool mode64, RoundTripStats& stats) {
    const Architecture arch = mode64 ? Arch_x86_64 : Arch_x86;
    std::vector<std::string> texts;
    InstructionDecoder d(code, size, arch);
    for (size_t at = 0; at < size;) {
        // Decoded from the cursor, which never reads past the end of the code.
        const Instruction i = d.decode();
        if (!i.size())
            break;
        at += i.size();
        bool relative = false;
        std::uint64_t target;
        for (const Operand& o : i.operands())
            relative = relative || i.relativeTarget(o, 0, target);
        // A pc-relative target prints as the address it reaches, which the assembler takes for
        // an absolute one; invalid bytes have no text.
        if (!i.isValid() || relative) {
            ++stats.skipped;
            continue;
        }
        texts.push_back(i.format());
    }
    char dir[] = "/tmp/travex-gas-XXXXXX";
    if (!mkdtemp(dir))
        return false;
    const std::string base = dir, source = base + "/in.s", listing = base + "/in.lst", object = base + "/in.o",
                      errors = base + "/errors";
    {
        std::ofstream s(source);
        s << (mode64 ? ".code64\n" : ".code32\n");
        for (const std::string& t : texts)
            s << forAssembler(t) << '\n';
    }
    const std::string cmd = std::string("as ") + (mode64 ? "--64" : "--32") + " -a='" + listing + "' -o '" + object +
                            "' '" + source + "' 2>'" + errors + "'";
    const int rc = std::system(cmd.c_str());
    (void)rc;
    // The assembler's bytes by source line (line 1 is the mode directive).
    std::map<size_t, std::string> bytes;
    {
        std::ifstream l(listing);
        std::string line;
        while (std::getline(l, line)) {
            // "   2 ???? 64488B04 <tab>text" and its continuations "   2      25280000": the line
            // number, the address (as wide as the object needs; blank when continued), then
            // the bytes, and the text after a tab.
            const size_t tab = line.find('\t');
            std::istringstream fields(line.substr(0, tab));
            std::vector<std::string> words;
            for (std::string w; fields >> w;)
                words.push_back(w);
            if (words.empty() || !std::isdigit(static_cast<unsigned char>(words[0][0])))
                continue;
            const size_t number = std::strtoul(words[0].c_str(), nullptr, 10);
            std::string hex;
            if (tab != std::string::npos ? words.size() >= 3 : words.size() == 2)
                hex = words.back();
            bool isHex = !hex.empty();
            for (char c : hex)
                isHex = isHex && std::isxdigit(static_cast<unsigned char>(c));
            if (isHex)
                bytes[number] += hex;
        }
    }
    std::map<size_t, std::string> refused;
    {
        std::ifstream e(errors);
        std::string line;
        const std::string prefix = source + ":";
        while (std::getline(e, line))
            if (line.compare(0, prefix.size(), prefix) == 0) {
                const size_t n = std::strtoul(line.c_str() + prefix.size(), nullptr, 10);
                if (line.find("Error:") != std::string::npos)
                    refused[n] = line.substr(line.find("Error:"));
            }
    }
    for (size_t k = 0; k < texts.size(); ++k) {
        const size_t lineNumber = k + 2;
        const std::string& text = texts[k];
        ++stats.instructions;
        std::string problem;
        auto r = refused.find(lineNumber);
        if (r != refused.end()) {
            // Every printed text must assemble.
            problem = "refused: " + r->second;
        } else {
            const std::vector<unsigned char> b = hexBytes(bytes[lineNumber]);
            InstructionDecoder again(b.data(), b.size(), arch);
            const Instruction i = again.decode();
            const std::string back = i.isValid() && i.size() == b.size() ? i.format() : "(bad)";
            if (back == text) {
                ++stats.agreed;
                continue;
            }
            if (const char* why = listedDifference(text, back)) {
                ++stats.listedByReason[why];
                continue;
            }
            problem = "assembles to " + bytes[lineNumber] + ", which prints " + back;
        }
        ++stats.failureCount;
        if (++stats.failuresByMnemonic[mnemonicOf(text)] <= 2 && stats.failures.size() < 80)
            stats.failures.push_back(std::string(mode64 ? "64-bit " : "32-bit ") + text + ": " + problem);
    }
    for (const std::string& f : {source, listing, object, errors})
        unlink(f.c_str());
    rmdir(dir);
    return true;
}

} // namespace X86Comparison
