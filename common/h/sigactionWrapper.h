// Signal installers that leave SIGTRAP alone: the process controller owns that signal in a
// traced process, and a library must not take it over.
#ifndef COMMON_SIGACTIONWRAPPER_H
#define COMMON_SIGACTIONWRAPPER_H

#include <signal.h>

extern "C" {

/** sigaction for every signal but SIGTRAP; for SIGTRAP nothing is installed, @p oldAction is
 *  left untouched and the result is 0. */
int trx_sigaction(int signum, const struct sigaction *action, struct sigaction *oldAction);

typedef void (*trx_sighandler_t)(int);

/** signal for every signal but SIGTRAP; for SIGTRAP nothing is installed and the result is a
 *  null handler. */
trx_sighandler_t trx_signal(int signum, trx_sighandler_t handler);
}

#endif
