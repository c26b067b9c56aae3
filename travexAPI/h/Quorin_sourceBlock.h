// The source lines of one file that a block of code comes from.
#ifndef TRAVEX_TRAVEXAPI_QUORIN_SOURCEBLOCK_H
#define TRAVEX_TRAVEXAPI_QUORIN_SOURCEBLOCK_H

#include <cstdint>
#include <set>
#include <vector>

class Quorin_sourceBlock {
public:
    Quorin_sourceBlock() : sourceFile(nullptr), sourceLines(new std::set<std::uint16_t>) {}
    /** Keeps the file name pointer as given (the caller keeps it alive) and copies the lines. */
    Quorin_sourceBlock(const char *file, const std::set<std::uint16_t> &lines)
        : sourceFile(file), sourceLines(new std::set<std::uint16_t>(lines)) {}
    virtual ~Quorin_sourceBlock() { delete sourceLines; }
    Quorin_sourceBlock(const Quorin_sourceBlock &) = delete;
    Quorin_sourceBlock &operator=(const Quorin_sourceBlock &) = delete;

    const char *getSourceFile() const { return sourceFile; }
    /** Appends the lines, ascending. */
    void getSourceLines(std::vector<unsigned short> &lines) const {
        lines.insert(lines.end(), sourceLines->begin(), sourceLines->end());
    }

private:
    const char *sourceFile;
    std::set<std::uint16_t> *sourceLines;
};

#endif
