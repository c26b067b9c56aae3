#include "Operand.h"

namespace Travex {
namespace Brennac {

Operand::~Operand() { op_value.reset(); }

} // namespace Brennac
} // namespace Travex
