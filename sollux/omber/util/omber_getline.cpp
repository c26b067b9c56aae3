#include "omber/util/omber_getline.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

ssize_t omber_getline(char **lineptr, size_t *n, FILE *stream) {
    assert(lineptr);
    assert(n);
    assert(stream);

    // A null buffer has no size, whatever *n says: it is allocated as the C library's getline
    // allocates one.
    if (!*lineptr)
        *n = 0;
    size_t i = 0;
    while (true) {
        // The size check comes before every store, so there is always room for the zero.
        if (i >= *n) {
            size_t newSize = std::max(size_t(256), 2 * *n);
            char *grown = static_cast<char *>(std::realloc(*lineptr, newSize));
            if (!grown) {
                // realloc keeps the old buffer when it fails; the caller is told the buffer is
                // gone, so it is freed here rather than leaked.
                std::free(*lineptr);
                *lineptr = nullptr;
                *n = 0;
                return -1;
            }
            *lineptr = grown;
            *n = newSize;
        }
        if (i > 0 && (*lineptr)[i - 1] == '\n') {
            (*lineptr)[i] = '\0';
            return static_cast<ssize_t>(i);
        }
        int c = std::fgetc(stream);
        if (c == EOF) {
            (*lineptr)[i] = '\0';
            return i > 0 ? static_cast<ssize_t>(i) : -1;
        }
        (*lineptr)[i++] = static_cast<char>(c);
    }
}
