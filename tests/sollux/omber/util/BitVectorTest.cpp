#include "BitVectorReference.h"
