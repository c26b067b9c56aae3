#include "logBuffer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// One buffer per thread: threads that log at once never write into each other's text, and a
// thread alone sees the one buffer it always had.
thread_local char log_buffer[8192];

} // namespace

void log_msg(const char *text) {
    std::fprintf(stderr, "%s", text ? text : "");
}

void log_printf(log_emitter_t emitter, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer text at the buffer's end and always terminates it.
    std::vsnprintf(log_buffer, sizeof log_buffer, format ? format : "", args);
    va_end(args);
    emitter(log_buffer);
}

void log_perror(log_emitter_t emitter, const char *text) {
    const char *reason = std::strerror(errno);
    std::snprintf(log_buffer, sizeof log_buffer, "%s: %s\n", text ? text : "", reason);
    emitter(log_buffer);
}
