// Line reading for C streams where the C library's getline may be missing.
#ifndef OMBER_GETLINE_H
#define OMBER_GETLINE_H

#include <cstdio>
#include <sys/types.h>

/** Reads the next line of @p stream, its newline included, into the buffer *@p lineptr of
 *  *@p n bytes, growing it with realloc as needed (to 256 bytes first, then doubling) and
 *  storing the new pointer and size back; a null buffer is allocated whatever *@p n says. The
 *  line is followed by a terminating zero.
 *
 *  Returns the number of characters stored, or -1 at the end of the stream with nothing read
 *  and when the buffer cannot grow; in that last case the buffer is freed, *lineptr is null and
 *  *n is 0. None of the three arguments may be null. */
ssize_t omber_getline(char **lineptr, size_t *n, FILE *stream);

#endif
