/*
 * Builds names that carry the creating process's id, and reads that id back to tell whether the
 * process has ended.
 */
#include <array>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "karvelt/util/hex_internal.h"
#include "karvelt/util/process_internal.h"
#include "karvelt/util/random_internal.h"
#include "karvelt/util/temporary_name_internal.h"

namespace karvelt::util {

std::string temporary_name(std::string_view prefix) {
  std::array<std::uint8_t, 8> random{};
  fill_random(random);
  std::string name(prefix);
  name += std::to_string(current_process_id());
  name += '-';
  name += to_hex(random);
  return name;
}

bool left_by_ended_process(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  int pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // Parsing stops at the first non-digit, so "412-ab" after the prefix gives 412. No digits or a
  // number too large for int is refused, as are zero and negative ids, which from_chars would
  // accept.
  if (error != std::errc() || end == name.data() || pid <= 0) return false;
  return !process_runs(pid);
}

}  // namespace karvelt::util
