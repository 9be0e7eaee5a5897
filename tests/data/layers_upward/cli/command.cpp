// The command including the setup program: refused.
#include "setup/setup.h"
