// Log lines formatted into a fixed buffer and handed to a caller-supplied emitter.
//
// Every thread has a buffer of its own, so threads may log at once; the emitter is done with
// the text before its thread's next call. Text beyond the buffer's 8,191 characters is cut off.
#ifndef COMMON_LOGBUFFER_H
#define COMMON_LOGBUFFER_H

/** Receives one formatted log text. */
typedef void (*log_emitter_t)(const char *text);

/** Writes @p text to standard error; the emitter for standard error. */
void log_msg(const char *text);

/** Formats by the C printf rules into the log buffer and hands it to @p emitter. */
void log_printf(log_emitter_t emitter, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/** Formats "@p text: <message for the current errno>\n" into the log buffer and hands it to
 *  @p emitter. */
void log_perror(log_emitter_t emitter, const char *text);

#endif
