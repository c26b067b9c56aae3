/*
 * Passes handler registrations on to the system, except for SIGTRAP, where zero or null is
 * returned and nothing is installed.
 */
#include "sigactionWrapper.h"

extern "C" int trx_sigaction(int signum, const struct sigaction *action,
                             struct sigaction *oldAction) {
    if (signum == SIGTRAP)
        return 0;
    return sigaction(signum, action, oldAction);
}

extern "C" trx_sighandler_t trx_signal(int signum, trx_sighandler_t handler) {
    if (signum == SIGTRAP)
        return nullptr;
    return signal(signum, handler);
}
