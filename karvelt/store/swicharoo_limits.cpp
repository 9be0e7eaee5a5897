/*
 * Turns two size settings into bytes, widening each to WideSize before the multiplication so that
 * no 64-bit setting can overflow it.
 */
#include <cstdint>

#include "karvelt/store/configuration.h"
#include "karvelt/store/swicharoo_limits_internal.h"

namespace karvelt::store::internal {

WideSize swicharoo_file_max_bytes() {
  return WideSize{get_integer_setting("swicharoo_file_maxsize_kb")} * kKibibyte;
}

WideSize shared_space_max_bytes() {
  return WideSize{get_integer_setting("max_storage_space_other_mb")} * kMebibyte;
}

}  // namespace karvelt::store::internal
