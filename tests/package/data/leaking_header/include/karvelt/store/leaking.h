// A public header that needs a header of the platform layer, which is not installed.
#ifndef KARVELT_STORE_LEAKING_H_
#define KARVELT_STORE_LEAKING_H_

#include "karvelt/util/hidden.h"

#endif  // KARVELT_STORE_LEAKING_H_
