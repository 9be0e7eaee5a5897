#include "cli/command.h"

#include "karvelt/util/hidden.h"
#include "karvelt/util/late.h"
#include "karvelt/util/public.h"
