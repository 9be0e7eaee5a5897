// The command including the setup program: refused.
#include "setup/setup.h"
// The command reaching past the installed headers: refused.
#include "karvelt/publish/fine_internal.h"
