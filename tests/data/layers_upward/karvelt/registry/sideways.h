// A registry header reaching across into recovery, which shares its place: refused.
#include "karvelt/recovery/bundle.h"
