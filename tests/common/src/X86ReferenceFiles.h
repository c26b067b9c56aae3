/*
 * Narrows a list of file paths to those the process can read.
 */
#ifndef TRAVEX_TESTS_X86_REFERENCE_FILES_H
#define TRAVEX_TESTS_X86_REFERENCE_FILES_H

#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace X86Comparison {

// The given binaries that this machine has.
inline std::vector<std::string> existing(std::initializer_list<const char*> paths) {
    // Keeps the given order, and stays empty when no path is readable.
    std::vector<std::string> found;
    for (const char* p : paths)
        if (access(p, R_OK) == 0)
            found.push_back(p);
    return found;
}

} // namespace X86Comparison

#endif
