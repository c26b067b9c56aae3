// A program of one code region over bytes written in hexadecimal, with a parser that starts from
// the given entries.
#ifndef TRAVEX_TESTS_VARNEL_BYTEPROGRAM_H
#define TRAVEX_TESTS_VARNEL_BYTEPROGRAM_H

#include "CFG.h"
#include "Parser.h"

#include <sstream>
#include <string>
#include <vector>

namespace Travex {
namespace Testing {

/** "55 48 89 e5" -> the four bytes. */
inline std::vector<unsigned char> hexBytes(const std::string &text) {
    std::istringstream in(text);
    std::vector<unsigned char> out;
    unsigned v;
    while (in >> std::hex >> v)
        out.push_back(static_cast<unsigned char>(v));
    return out;
}

struct ByteProgram {
    ByteProgram(Architecture arch, const std::string &bytes, const std::vector<Address> &entries, Address at)
        : source(arch), region(source.addRegion(".text", at, hexBytes(bytes), true)), obj(&addHints(entries)),
          parser(obj) {}

    Varnel::CodeSource &addHints(const std::vector<Address> &entries) {
        for (Address a : entries)
            source.addHint(a, "");
        return source;
    }

    Varnel::CodeSource source;
    Varnel::CodeRegion *region;
    Varnel::CodeObject obj;
    Varnel::Parser parser;
};

} // namespace Testing
} // namespace Travex

#endif
