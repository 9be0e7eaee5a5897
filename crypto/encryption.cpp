#include "crypto/encryption.h"
