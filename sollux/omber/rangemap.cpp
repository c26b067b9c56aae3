// The floating ranges are built here once, so that every operation of both instances compiles
// whether or not a caller uses it.
#include "omber/rangemap.h"

template class Range<double>;
template class Range<float>;
