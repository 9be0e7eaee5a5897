#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "publish/item_store_internal.h"
#include "util/console.h"
#include "util/file_sink.h"
#include "util/utf8.h"

namespace karvelt::publish::internal {
namespace {

constexpr std::size_t kMaxFileNameBytes = 255;
constexpr std::string_view kItemSuffix = ".aes";
constexpr std::string_view kLockSuffix = ".aes.lock";
constexpr std::string_view kTemporarySuffix = ".tmp";
// ".aes." + up to 19 digits of a 64-bit counter start + ".tmp" is the longest name built from
// an item name ("_sub.atf" and ".aes.lock" are shorter).
constexpr std::size_t kLongestSuffix = 5 + 19 + 4;

[[noreturn]] void throw_file_error(const char* what, const std::filesystem::path& file, int error) {
  throw std::filesystem::filesystem_error(what, file,
                                          std::error_code(error, std::generic_category()));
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

std::optional<std::string> invalid_item_name(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name == "." || name == "..") return "it names a folder";
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return "it holds \"/\", \"\\\" or a NUL character";
  }
  if (name.size() > kMaxFileNameBytes - kLongestSuffix) {
    return "it is longer than " + std::to_string(kMaxFileNameBytes - kLongestSuffix) + " bytes";
  }
  if (!util::is_valid_utf8(name)) return "it is not valid UTF-8 text";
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
    if (start == row_iv) {
      std::filesystem::rename(entry.path(), item_file());
    } else {
      std::filesystem::remove(entry.path());
    }
    changed = true;
  }
  if (changed) util::sync_folder(folder_);
}

ItemLock::ItemLock(const std::filesystem::path& lock_file)
    : fd_(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
  if (fd_ < 0) throw_file_error("cannot open lock file", lock_file, errno);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd_);
    throw_file_error("cannot lock", lock_file, error);
  }
}

ItemLock::~ItemLock() {
  // Closing the descriptor releases the lock.
  ::close(fd_);
}

}  // namespace karvelt::publish::internal
