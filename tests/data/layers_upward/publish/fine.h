// A publish header using store: allowed.
#include "store/upward.h"
