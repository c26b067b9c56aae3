// Fuzz target of the line readers: the input is a stream (and a file) of bytes, read line by
// line with omber_getline and readOneLine and as numbered lines with readFileWithPos. Every
// reader must give back each byte exactly once, in order.

#include "Check.h"
#include "ScratchFile.h"
#include "omber/util/LibraryInit.h"
#include "omber/util/StringUtility.h"
#include "omber/util/omber_getline.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const ScratchFile inputFile("fuzz-lines");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    inputFile.write(input.data(), input.size());

    // omber_getline, starting from an empty buffer and from a small one.
    for (std::size_t start : {std::size_t(0), std::size_t(3)}) {
        FILE *in = std::fopen(inputFile.path().c_str(), "rb");
        if (!in)
            std::abort();
        char *buffer = start ? static_cast<char *>(std::malloc(start)) : nullptr;
        std::size_t capacity = start;
        std::string seen;
        ssize_t n;
        while ((n = omber_getline(&buffer, &capacity, in)) >= 0) {
            check(n > 0 && std::size_t(n) < capacity && buffer[n] == '\0');
            std::string line(buffer, std::size_t(n));
            check(line.find('\n') == std::string::npos || line.find('\n') + 1 == line.size());
            seen += line;
        }
        check(seen == input);
        std::free(buffer);
        std::fclose(in);
    }

    {
        FILE *in = std::fopen(inputFile.path().c_str(), "rb");
        if (!in)
            std::abort();
        std::string seen;
        for (std::string line; !(line = Tindle::readOneLine(in)).empty();)
            seen += line;
        check(seen == input);
        std::fclose(in);
    }

    StringUtility::FileWithLineNumbers lines = StringUtility::readFileWithPos(inputFile.path());
    check(lines.size() >= 2 && lines.back().str.empty() && lines.back().filename.empty());
    std::string joined;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        joined += lines[i].str + (i + 2 < lines.size() || input.empty() || input.back() == '\n' ? "\n" : "");
    check(joined == input || (input.empty() && joined == "\n"));
    (void)StringUtility::toString(lines, "out", 0);
    check(StringUtility::readFile(inputFile.path()) == input);
    return 0;
}
