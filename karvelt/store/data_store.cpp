#include "karvelt/store/data_store.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "karvelt/store/locator.h"
#include "karvelt/util/ascii_internal.h"
#include "karvelt/util/utf8.h"
#include "karvelt/util/whole_number.h"

namespace karvelt::store {
namespace {

constexpr std::size_t kMaxFileNameBytes = 255;
constexpr std::string_view kItemSuffix = ".aes";
constexpr std::string_view kLockSuffix = ".aes.lock";
constexpr std::string_view kPartialSuffix = ".aes.partial";
// What separates the name from the number in a temporary's file name.
constexpr std::string_view kTemporaryMarker = ".aes.";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kMaxNumberDigits = 19;
// The longest file name built from an item name is its temporary: ".aes." + up to 19 digits of
// a 64-bit number (counter start or version) + ".tmp" (".aes.lock", ".tar.gz.packing" are shorter).
constexpr std::size_t kMaxItemNameBytes =
    kMaxFileNameBytes - kTemporaryMarker.size() - kMaxNumberDigits - kTemporarySuffix.size();
// A user's name leaves room for the longer suffix of its companion items, so that the
// registry files of every name that publishes can be published too.
constexpr std::size_t kMaxUserNameBytes = kMaxItemNameBytes - kSubstitutionSuffix.size();

bool is_companion_name(std::string_view name) {
  return name.ends_with(kTranslationSuffix) || name.ends_with(kSubstitutionSuffix);
}

// The number `digits` spell as a temporary's number: 1 to 19 decimal digits, at most INT64_MAX.
std::optional<std::int64_t> spelled_number(std::string_view digits) {
  if (digits.empty() || digits.size() > kMaxNumberDigits) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return util::parse_whole_number(digits);
}

}  // namespace

std::filesystem::path data_store_folder() {
  return util::path_from_utf8(module_path()) / kDataFolderName / kOwnFolderName;
}

std::filesystem::path packing_folder() {
  return util::path_from_utf8(module_path()) / kPackingFolderName;
}

std::string working_item_file(std::string_view name) {
  return std::string(kDataFolderName) + "/" + std::string(kOwnFolderName) + "/" +
         std::string(name) + std::string(kItemSuffix);
}

std::optional<std::string> invalid_item_name(std::string_view name) {
  if (auto why = unsafe_item_name(name)) return why;
  if (!util::is_valid_utf8(name)) return "it is not valid UTF-8 text";
  if (kNamesIgnoreCase) return windows_item_name_problem(name);
  return std::nullopt;
}

std::optional<std::string> invalid_peer_item_name(std::string_view name) {
  if (auto why = invalid_item_name(name)) return why;
  const bool control = std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  // The name is valid UTF-8 by now: U+0080 to U+009F are 0xc2 followed by 0x80 to 0x9f.
  bool c1_control = false;
  for (std::size_t i = name.find('\xc2'); i != std::string_view::npos && !c1_control;
       i = name.find('\xc2', i + 1)) {
    c1_control = i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xa0;
  }
  if (control || c1_control) return "it holds a control character";
  return std::nullopt;
}

std::optional<std::string> windows_item_name_problem(std::string_view name) {
  constexpr std::string_view kForbidden = "<>:\"|?*";
  const bool forbidden = std::any_of(name.begin(), name.end(), [&](char c) {
    return static_cast<unsigned char>(c) < 0x20 || kForbidden.find(c) != std::string_view::npos;
  });
  if (forbidden) return "Windows forbids one of its characters in file names";
  if (name.ends_with(' ') || name.ends_with('.')) {
    return "Windows drops a space or dot at the end of a file name";
  }
  std::string device(name.substr(0, name.find('.')));
  std::transform(device.begin(), device.end(), device.begin(), util::to_ascii_upper);
  const bool numbered = device.size() == 4 &&
                        (device.starts_with("COM") || device.starts_with("LPT")) &&
                        device[3] >= '1' && device[3] <= '9';
  if (numbered || device == "CON" || device == "PRN" || device == "AUX" || device == "NUL") {
    return "it is the name of a Windows device";
  }
  return std::nullopt;
}

std::optional<std::string> unsafe_item_name(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name == "." || name == "..") return "it names a folder";
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return "it holds \"/\", \"\\\" or a NUL character";
  }
  const std::size_t limit = is_companion_name(name) ? kMaxItemNameBytes : kMaxUserNameBytes;
  if (name.size() > limit) return "it is longer than " + std::to_string(limit) + " bytes";
  return std::nullopt;
}

std::optional<std::string> reserved_item_name(std::string_view name) {
  if (is_companion_name(name)) {
    return "names ending in _tr or _sub belong to the address registry files";
  }
  return std::nullopt;
}

std::optional<TemporaryFileName> parse_temporary_file_name(std::string_view file_name) {
  const std::size_t marker = file_name.rfind(kTemporaryMarker);
  if (marker == std::string_view::npos || !file_name.ends_with(kTemporarySuffix)) {
    return std::nullopt;
  }
  // The last ".aes." is the one after the name: the number holds no ".", so a temporary
  // of a name that itself holds ".aes." still splits there.
  const std::size_t digits_at = marker + kTemporaryMarker.size();
  const std::size_t digits_end = file_name.size() - kTemporarySuffix.size();
  std::optional<std::int64_t> number;
  if (digits_at <= digits_end) {
    number = spelled_number(file_name.substr(digits_at, digits_end - digits_at));
  }
  return TemporaryFileName{std::string(file_name.substr(0, marker)), number};
}

ItemFiles::ItemFiles(std::string_view name) : ItemFiles(data_store_folder(), name) {}

ItemFiles::ItemFiles(std::filesystem::path folder, std::string_view name)
    : folder_(std::move(folder)), name_(name) {}

std::filesystem::path ItemFiles::in_folder(const std::string& file_name) const {
  // Names read back from a database were never checked here: one starting with "/" must still
  // name a file inside the folder, as the folder's text followed by it always did.
  return folder_ / util::path_from_utf8(file_name).relative_path();
}

std::filesystem::path ItemFiles::item_file() const {
  return in_folder(name_ + std::string(kItemSuffix));
}

std::filesystem::path ItemFiles::temporary_named(std::int64_t number) const {
  return in_folder(name_ + std::string(kTemporaryMarker) + std::to_string(number) +
                   std::string(kTemporarySuffix));
}

std::filesystem::path ItemFiles::temporary_file(std::int64_t start) const {
  return temporary_named(start);
}

std::filesystem::path ItemFiles::reception_file(std::int64_t version) const {
  return temporary_named(version);
}

std::filesystem::path ItemFiles::partial_file() const {
  return in_folder("." + name_ + std::string(kPartialSuffix));
}

std::filesystem::path ItemFiles::lock_file() const {
  return in_folder(name_ + std::string(kLockSuffix));
}

std::optional<std::int64_t> ItemFiles::temporary_number(std::string_view file_name) const {
  const auto parsed = parse_temporary_file_name(file_name);
  if (!parsed || parsed->name != name_) return std::nullopt;
  return parsed->number;
}

std::optional<std::int64_t> ItemFiles::temporary_start(std::string_view file_name) const {
  return temporary_number(file_name);
}

std::optional<std::int64_t> ItemFiles::reception_version(std::string_view file_name) const {
  return temporary_number(file_name);
}

}  // namespace karvelt::store
