// What the stack-modification debug channel writes while a piece of a test runs.
#ifndef TRAVEX_TESTS_STACKMODSCAPTURE_H
#define TRAVEX_TESTS_STACKMODSCAPTURE_H

#include "stackmodsDebug.h"

#include <cstdio>
#include <cstdlib>
#include <string>

template <typename F>
std::string captureStackmods(F f) {
    char *buf = nullptr;
    size_t len = 0;
    std::FILE *s = open_memstream(&buf, &len);
    trx_stackmods_stream = s;
    trx_debug_stackmods = 1;
    f();
    trx_debug_stackmods = 0;
    trx_stackmods_stream = nullptr;
    std::fclose(s);
    std::string out(buf, len);
    std::free(buf);
    return out;
}

#endif
