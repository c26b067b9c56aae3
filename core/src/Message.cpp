// The message facility's set-up. The facility writes its diagnostics straight to standard
// error, which needs no preparation, so there is nothing to set up here; the start-up check
// still calls it so that a facility with real set-up work slots in unchanged.
#include "omber/util/Message.h"

namespace Tindle {
namespace Message {

void initializeLibrary() {}

} // namespace Message
} // namespace Tindle
