// Stand-in: the DWARF library's debug channel.
#ifndef CORE_DWARFDEBUG_H
#define CORE_DWARFDEBUG_H

namespace Travex {
namespace DwarfTravex {

/** Writes one formatted line to standard error when the environment variable
 *  TRAVEX_DEBUG_DWARF is set (to anything); answers the number of characters written. */
int dwarf_printf_int(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace DwarfTravex
} // namespace Travex

#endif
