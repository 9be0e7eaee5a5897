// A publish header using store: allowed.
#include "karvelt/store/upward.h"
