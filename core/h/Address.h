// Addresses in the address space of the code being analysed or instrumented.
#ifndef TRAVEX_ADDRESS_H
#define TRAVEX_ADDRESS_H

#include <cstdint>

namespace Travex {

typedef std::uint64_t Address;

} // namespace Travex

#endif
