#include "karvelt/util/setup_only.h"
