// The utility library's message facility, as far as the start-up check needs it.
#ifndef TINDLE_MESSAGE_H
#define TINDLE_MESSAGE_H

namespace Tindle {
namespace Message {

/** Prepares the message facility for use. The start-up check calls it once per process; the
 *  facility needs nothing from its caller and reports nothing back. */
void initializeLibrary();

} // namespace Message
} // namespace Tindle

#endif
