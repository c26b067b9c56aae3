/*
 * Puts the widget's patch into the code buffer, with no tracker attached.
 */
#include "RelocationWidgets.h"

namespace Travex {
namespace Relocation {

bool CallbackWidget::generate(const codeGen &, const RelocBlock *, CodeBuffer &buffer) {
    buffer.addPatch(patch_, nullptr);
    return true;
}

} // namespace Relocation
} // namespace Travex
