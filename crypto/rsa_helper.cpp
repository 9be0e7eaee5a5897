#include "crypto/rsa_helper.h"
