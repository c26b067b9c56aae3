/*
 * Keeps one FCNode per ELF file, with the address size and interpreter path read from its headers
 * when the node is made. FileCache::getNode resolves a name and builds a node on a miss; later
 * queries use the stored values without rereading the file.
 */
#include "FileCache.h"

#include "ElfFileHeaders.h"

#include <climits>
#include <cstdlib>

namespace Travex {

FCNode::FCNode(const std::string &filename)
    : filename(filename), addr_size(0), is_interpreter(false), readable(false) {
    StandIn::ElfFileHeaders headers;
    if (StandIn::readElfFileHeaders(filename, headers)) {
        readable = true;
        addr_size = headers.addrSize;
        interpreter = headers.interpreter;
    }
}

std::string FCNode::getInterpreter() {
    return interpreter;
}

void FCNode::markInterpreter() {
    is_interpreter = true;
}

unsigned FCNode::getAddrSize() {
    return addr_size;
}

FCNode *FileCache::getNode(const std::string &filename, SymbolReaderFactory *) {
    if (filename.empty())
        return nullptr;
    char resolved[PATH_MAX];
    // The resolved path is the key, so a symbolic link and its target share one node; a missing
    // file fails here.
    if (!realpath(filename.c_str(), resolved))
        return nullptr;
    std::string key = resolved;
    auto found = nodes.find(key);
    if (found != nodes.end())
        return found->second;
    FCNode *node = new FCNode(key);
    if (!node->isReadable()) {
        // Not kept: the file may become readable later.
        delete node;
        return nullptr;
    }
    nodes[key] = node;
    return node;
}

FileCache &files = *new FileCache;

} // namespace Travex
