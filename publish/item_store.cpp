#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "publish/item_store_internal.h"
#include "store/locator.h"
#include "util/console.h"
#include "util/file_sink.h"
#include "util/utf8.h"

namespace karvelt::publish::internal {
namespace {

constexpr std::size_t kMaxFileNameBytes = 255;
constexpr std::string_view kItemSuffix = ".aes";
constexpr std::string_view kLockSuffix = ".aes.lock";
constexpr std::string_view kTemporarySuffix = ".tmp";
// The longest file name built from an item name: the temporary of its companion item,
// "<name>_sub" + ".aes." + up to 19 digits of a 64-bit counter start + ".tmp" ("_sub.atf",
// ".tar.gz.packing" and ".aes.lock" are shorter). A name that fits publishes, and so does the
// registry file of its refresh.
constexpr std::size_t kLongestSuffix = 4 + 5 + 19 + 4;

// A temporary that this node's own insertion could have written: a regular file of this
// process's user. Anything else found under a temporary's name was planted.
bool written_by_this_user(const std::filesystem::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

// The counter start of a temporary file name of the item, or nullopt for any other file.
std::optional<std::int64_t> temporary_start(std::string_view file_name, std::string_view name) {
  const std::string prefix = std::string(name) + std::string(kItemSuffix) + ".";
  if (!file_name.starts_with(prefix) || !file_name.ends_with(kTemporarySuffix)) return std::nullopt;
  const std::string_view digits =
      file_name.substr(prefix.size(), file_name.size() - prefix.size() - kTemporarySuffix.size());
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (const char c : digits) {
    if (value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::filesystem::path data_store_folder() {
  return std::filesystem::path(store::module_path()) / "data" / "local";
}

std::optional<std::string> invalid_item_name(std::string_view name) {
  if (auto why = unsafe_item_name(name)) return why;
  if (!util::is_valid_utf8(name)) return "it is not valid UTF-8 text";
  return std::nullopt;
}

std::optional<std::string> unsafe_item_name(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name == "." || name == "..") return "it names a folder";
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return "it holds \"/\", \"\\\" or a NUL character";
  }
  if (name.size() > kMaxFileNameBytes - kLongestSuffix) {
    return "it is longer than " + std::to_string(kMaxFileNameBytes - kLongestSuffix) + " bytes";
  }
  return std::nullopt;
}

std::optional<std::string> reserved_item_name(std::string_view name) {
  // The suffixes of generate_trans_name and generate_sub_name.
  if (name.ends_with("_tr") || name.ends_with("_sub")) {
    return "names ending in _tr or _sub belong to the address registry files";
  }
  return std::nullopt;
}

void print_refused_item_name(std::string_view name, std::string_view why) {
  util::print_line("#Error: cannot use the data name [" + std::string(name) + "] (" +
                   std::string(why) + ")");
}

ItemFiles::ItemFiles(std::filesystem::path folder, std::string_view name)
    : folder_(std::move(folder)), name_(name) {}

std::filesystem::path ItemFiles::item_file() const {
  return folder_ / (name_ + std::string(kItemSuffix));
}

std::filesystem::path ItemFiles::temporary_file(std::int64_t start) const {
  return folder_ / (name_ + std::string(kItemSuffix) + "." + std::to_string(start) +
                    std::string(kTemporarySuffix));
}

std::filesystem::path ItemFiles::lock_file() const {
  return folder_ / (name_ + std::string(kLockSuffix));
}

void ItemFiles::recover(std::optional<std::int64_t> row_iv) const {
  bool changed = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    const auto start = temporary_start(entry.path().filename().string(), name_);
    if (!start) continue;
    if (start == row_iv && written_by_this_user(entry.path())) {
      std::filesystem::rename(entry.path(), item_file());
    } else {
      std::filesystem::remove(entry.path());
    }
    changed = true;
  }
  if (changed) util::sync_folder(folder_);
}

bool ItemFiles::has_committed_temporary(std::int64_t row_iv) const {
  std::error_code error;
  return std::filesystem::exists(temporary_file(row_iv), error);
}

}  // namespace karvelt::publish::internal
