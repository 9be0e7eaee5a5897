#include "util/public_ip.h"
