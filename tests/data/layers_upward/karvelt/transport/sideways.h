// A transport header reaching across into publish, which shares its place: refused.
#include "karvelt/publish/fine.h"
