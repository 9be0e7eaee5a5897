// The size limits of a swicharoo, read one way for the decision and for the holder's refusals.
// Sizes come from peers, so every sum and product of them and of the limits is formed in a type
// wide enough for any two 64-bit factors. Not installed.
#ifndef KARVELT_STORE_SWICHAROO_LIMITS_INTERNAL_H_
#define KARVELT_STORE_SWICHAROO_LIMITS_INTERNAL_H_

#include <cstdint>

namespace karvelt::store::internal {

__extension__ typedef __int128 WideSize;

// The units the limits are set in.
inline constexpr std::int64_t kKibibyte = 1024;
inline constexpr std::int64_t kMebibyte = kKibibyte * kKibibyte;

// The most bytes one copy may have: swicharoo_file_maxsize_kb kibibytes. Reads the setting with
// get_integer_setting's warning for a missing one.
WideSize swicharoo_file_max_bytes();

// The most bytes the copies held for others may take together: max_storage_space_other_mb
// mebibytes, read as above.
WideSize shared_space_max_bytes();

}  // namespace karvelt::store::internal

#endif  // KARVELT_STORE_SWICHAROO_LIMITS_INTERNAL_H_
