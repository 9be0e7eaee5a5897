// Byte counts in readable units for the status listings.
//
// Threads: calls may run on several threads at once: they keep no state between calls.
#ifndef KARVELT_UTIL_HUMAN_READABLE_SIZE_H_
#define KARVELT_UTIL_HUMAN_READABLE_SIZE_H_

#include <cstdint>
#include <string>

namespace karvelt::util {

// `size_in_bytes` divided by 1024 while it is at least 1024 and a larger unit
// is left (B, KB, MB, GB, TB, PB; long names Bytes, KiloBytes, MegaBytes,
// GigaBytes, TeraBytes, PetaBytes), written with two decimals ("%.2f", exact
// ties to even), trailing zeros and then a trailing point removed, a blank and
// the unit: 1536 gives "1.5 KB" (short) or "1.5 KiloBytes", 1048575 gives
// "1024 KB", 1000 gives "1000 B". Negative sizes stay in bytes ("-5 B").
std::string human_readable_file_size(std::int64_t size_in_bytes, bool short_form = false);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_HUMAN_READABLE_SIZE_H_
