// A store header reaching up into publish: the layer check must refuse it.
#include "karvelt/publish/fine.h"
