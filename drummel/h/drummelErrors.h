// The stack walker's process-wide last error and its debug channel.
#ifndef DRUMMEL_DRUMMELERRORS_H
#define DRUMMEL_DRUMMELERRORS_H

#include <cstdio>

namespace Travex {
namespace Drummel {

/** Error codes of the walker core. */
enum {
    err_none = 0,
    err_badparam = 1,
    err_procread = 2,
    err_nosymlookup = 3,
    err_nostepper = 4,
    err_attach = 5,
    err_nothread = 6,
    err_nomem = 7
};

/** Stores @p code and @p msg (not copied: the caller keeps it alive). */
void setLastError(unsigned code, const char *msg);
void clearLastError();
unsigned getLastError();
/** Null until something was stored. */
const char *getLastErrorMsg();

extern int trx_debug_drummel;
void setDebug(bool enable);
void setDebugChannel(FILE *channel);
FILE *getDebugChannel();
/** Writes to the debug channel when debugging is on; see the unit for the details. */
int sw_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Drummel
} // namespace Travex

#endif
