// Stand-in: the toolkit's cache of opened files, offering what the address translation asks of
// a file (its program interpreter and its address size).
#ifndef CORE_FILECACHE_H
#define CORE_FILECACHE_H

#include <map>
#include <string>

namespace Travex {

class SymbolReaderFactory;

class FCNode {
public:
    explicit FCNode(const std::string &filename);
    /** The path of the file's program interpreter; empty for a file that names none. */
    std::string getInterpreter();
    /** Notes that this file serves as a process's program interpreter. */
    void markInterpreter();
    bool isInterpreter() const { return is_interpreter; }
    /** 4 or 8 for an ELF file of that class, else 0. */
    unsigned getAddrSize();
    /** False when the file could not be read as an ELF file. */
    bool isReadable() const { return readable; }

private:
    std::string filename;
    std::string interpreter;
    unsigned addr_size;
    bool is_interpreter;
    bool readable;
};

class FileCache {
public:
    /** The node of the file @p filename, read on first use; null when the file cannot be read.
     *  Files are known by their resolved path, so two names of one file share a node. */
    FCNode *getNode(const std::string &filename, SymbolReaderFactory *factory);

private:
    std::map<std::string, FCNode *> nodes;
};

/** The process-wide file cache; never destroyed, since nodes are handed out for good. */
extern FileCache &files;

} // namespace Travex

#endif
