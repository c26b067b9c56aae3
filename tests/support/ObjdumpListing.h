// The system disassembler's listing of a file's .text: each instruction's address, length and
// text, as objdump prints them on one line.
#ifndef TRAVEX_TESTS_SUPPORT_OBJDUMPLISTING_H
#define TRAVEX_TESTS_SUPPORT_OBJDUMPLISTING_H

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Reference {
    std::uint64_t addr;
    unsigned length;
    std::string text; // the instruction as printed, prefix words and all
};

inline std::vector<Reference> runReference(const std::string &file) {
    std::vector<Reference> out;
    const std::string cmd = "objdump -d -w -M att -j .text '" + file + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        // "  401000:\t48 83 ec 08          \tsub    $0x8,%rsp"
        std::string s(line);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        const auto colon = s.find(":\t");
        if (colon == std::string::npos)
            continue;
        char *end = nullptr;
        const std::uint64_t addr = std::strtoull(s.c_str(), &end, 16);
        if (end != s.c_str() + colon)
            continue;
        const auto tab = s.find('\t', colon + 2);
        const std::string bytes = s.substr(colon + 2, tab == std::string::npos ? std::string::npos : tab - colon - 2);
        unsigned length = 0;
        for (std::size_t k = 0; k + 1 < bytes.size(); ++k)
            if (std::isxdigit(static_cast<unsigned char>(bytes[k])) && std::isxdigit(static_cast<unsigned char>(bytes[k + 1])) &&
                (k + 2 == bytes.size() || bytes[k + 2] == ' '))
                ++length, ++k;
        Reference r{addr, length, tab == std::string::npos ? "" : s.substr(tab + 1)};
        out.push_back(r);
    }
    pclose(p);
    return out;
}

} // namespace

#endif
