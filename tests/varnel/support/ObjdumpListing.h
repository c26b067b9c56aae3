// The reference for parsing real programs: every instruction GNU objdump finds in a file's code
// sections, with the direct targets it prints, and the function symbols with sizes that nm
// lists.
#ifndef TRAVEX_TESTS_VARNEL_OBJDUMPLISTING_H
#define TRAVEX_TESTS_VARNEL_OBJDUMPLISTING_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace Travex {
namespace Testing {

struct ListedInsn {
    std::uint64_t addr = 0;
    std::uint64_t next = 0;  // the following instruction of the section, 0 for the last
    std::string mnemonic;    // without bnd/notrack
    bool hasTarget = false;  // a direct branch or call
    std::uint64_t target = 0;
    std::string targetName;  // the symbol objdump names, such as "abort@plt" or "main+0x10"

    bool isCall() const { return mnemonic.compare(0, 4, "call") == 0; }
    bool isJump() const { return !mnemonic.empty() && mnemonic[0] == 'j'; }
    bool isConditional() const { return isJump() && mnemonic.compare(0, 3, "jmp") != 0; }
};

struct SymbolRange {
    std::string name;
    std::uint64_t start = 0;
    std::uint64_t size = 0;
};

inline bool readCommand(const std::string &cmd, std::string &out) {
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return false;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    return pclose(p) == 0;
}

/** The instructions of every executable section of path; false when objdump fails. */
inline bool objdumpInstructions(const std::string &path, std::vector<ListedInsn> &out) {
    std::string text;
    if (!readCommand("objdump -d -w --no-show-raw-insn '" + path + "' 2>/dev/null", text))
        return false;
    std::istringstream in(text);
    std::string line;
    std::size_t sectionStart = 0;
    while (std::getline(in, line)) {
        if (line.compare(0, 11, "Disassembly") == 0) {
            sectionStart = out.size();
            continue;
        }
        std::size_t colon = line.find(":\t");
        if (line.empty() || line[0] != ' ' || colon == std::string::npos)
            continue;
        ListedInsn insn;
        insn.addr = std::strtoull(line.c_str(), nullptr, 16);
        std::istringstream words(line.substr(colon + 2));
        std::string w;
        words >> w;
        while (w == "bnd" || w == "notrack" || w == "data16" || w == "cs" || w == "ds")
            words >> w;
        insn.mnemonic = w;
        std::string operand, name;
        words >> operand >> name;
        if ((insn.isCall() || insn.isJump()) && !operand.empty() && operand[0] != '*' && name.size() > 2 &&
            name[0] == '<') {
            insn.hasTarget = true;
            insn.target = std::strtoull(operand.c_str(), nullptr, 16);
            insn.targetName = name.substr(1, name.find('>') - 1);
        }
        if (out.size() > sectionStart)
            out.back().next = insn.addr;
        out.push_back(insn);
    }
    return !out.empty();
}

/** The function and code symbols of path that have a size. */
inline bool symbolRanges(const std::string &path, std::vector<SymbolRange> &out) {
    std::string text;
    if (!readCommand("nm -S --defined-only '" + path + "' 2>/dev/null", text))
        return false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string a, s, type, name;
        if (!(words >> a >> s >> type >> name) || (type != "t" && type != "T"))
            continue;
        out.push_back(SymbolRange{name, std::strtoull(a.c_str(), nullptr, 16), std::strtoull(s.c_str(), nullptr, 16)});
    }
    return true;
}

} // namespace Testing
} // namespace Travex

#endif
