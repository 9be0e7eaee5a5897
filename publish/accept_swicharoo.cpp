#include "publish/accept_swicharoo.h"

#include <charconv>
#include <string_view>
#include <variant>

#include "publish/accept_swicharoo_internal.h"
#include "store/configuration.h"
#include "store/database_connection.h"
#include "store/database_query.h"
#include "util/console.h"
#include "util/log.h"

namespace karvelt::publish {
namespace {

// Sizes come from peers, so sums and products of them and of the limits are
// formed in a type wide enough for any two 64-bit factors.
__extension__ typedef __int128 Wide;

constexpr std::int64_t kKibibyte = 1024;
constexpr std::int64_t kMebibyte = kKibibyte * kKibibyte;

// The values a new node database holds.
constexpr std::int64_t kDefaultMaxStorageSpaceOtherMb = 16384;
constexpr std::int64_t kDefaultSwicharooFileMaxsizeKb = 65536;
constexpr std::int64_t kDefaultSwicharooMinsizeAcceptAll = 65536;
constexpr std::string_view kDefaultSwicharooPolicy = "GRANT_ALL";

constexpr std::string_view kDeniedFull = "Listener: Swicharoo denied because we are full";
constexpr std::string_view kDeniedTooBig =
    "Listener: Swicharoo denied because their file is too big";
constexpr std::string_view kDeniedMoreThanTwice =
    "Listener: Swicharoo denied because their file is more than twice ours";

// True when the settings lookup would meet an integer 0 for `name`, which it
// reports as missing; the decision takes it as a limit of 0 instead.
bool zero_is_stored(std::string_view name) {
  if (!store::database_exists()) return false;
  const std::string key(name);
  const std::optional<store::Row> row =
      store::execute(
          "SELECT (SELECT value FROM configuration_string WHERE name = ? ORDER BY rowid LIMIT 1), "
          "(SELECT value FROM configuration_int WHERE name = ? ORDER BY rowid LIMIT 1)",
          {key, key})
          .next();
  const auto* text = std::get_if<std::string>(&(*row)[0]);
  if (text != nullptr && !text->empty()) return false;
  const auto* number = std::get_if<std::int64_t>(&(*row)[1]);
  return number != nullptr && *number == 0;
}

std::optional<std::int64_t> whole_number(const std::string& text) {
  std::int64_t number = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, number);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return number;
}

std::int64_t integer_setting(std::string_view name, std::int64_t schema_default) {
  if (zero_is_stored(name)) return 0;
  const std::optional<store::Setting> value =
      store::get_configuration_value(name, store::Setting(schema_default));
  if (const auto* number = std::get_if<std::int64_t>(&*value)) return *number;
  // A text setting wins over an integer one in the lookup; a text that is no
  // whole number gives no limit, so the default stands in, announced as the
  // lookup announces a missing setting.
  if (const auto number = whole_number(std::get<std::string>(*value))) return *number;
  util::print_line("#WARNING, could not find information in config file, uses default value[ " +
                   std::to_string(schema_default) + " ], entry missing= " + std::string(name));
  return schema_default;
}

bool refuse(std::string_view line, bool logging) {
  if (logging) util::log_line(util::LogLevel::kInformation, line);
  return false;
}

}  // namespace

namespace internal {

std::int64_t SwicharooDecision::shared_files_size() {
  if (!shared_files_size_) shared_files_size_ = store::get_shared_files_size();
  return *shared_files_size_;
}

std::int64_t SwicharooDecision::max_storage_space_other_mb() {
  if (!max_storage_space_other_mb_) {
    max_storage_space_other_mb_ =
        integer_setting("max_storage_space_other_mb", kDefaultMaxStorageSpaceOtherMb);
  }
  return *max_storage_space_other_mb_;
}

std::int64_t SwicharooDecision::swicharoo_file_maxsize_kb() {
  if (!swicharoo_file_maxsize_kb_) {
    swicharoo_file_maxsize_kb_ =
        integer_setting("swicharoo_file_maxsize_kb", kDefaultSwicharooFileMaxsizeKb);
  }
  return *swicharoo_file_maxsize_kb_;
}

std::int64_t SwicharooDecision::swicharoo_minsize_accept_all() {
  if (!swicharoo_minsize_accept_all_) {
    swicharoo_minsize_accept_all_ =
        integer_setting("swicharoo_minsize_accept_all", kDefaultSwicharooMinsizeAcceptAll);
  }
  return *swicharoo_minsize_accept_all_;
}

const std::string& SwicharooDecision::swicharoo_policy() {
  if (!swicharoo_policy_) {
    swicharoo_policy_ = store::setting_text(*store::get_configuration_value(
        "swicharoo_policy", store::Setting(std::string(kDefaultSwicharooPolicy))));
  }
  return *swicharoo_policy_;
}

bool SwicharooDecision::storage_space_enough(std::int64_t their_file_size) {
  // The walk runs before the setting is read, so its warnings come first.
  const Wide in_use = Wide{shared_files_size()} + their_file_size;
  return in_use <= Wide{max_storage_space_other_mb()} * kMebibyte;
}

bool SwicharooDecision::auto_accept_small_file(std::int64_t their_file_size) {
  if (their_file_size <= swicharoo_minsize_accept_all()) return true;
  return swicharoo_policy() == kDefaultSwicharooPolicy;
}

bool SwicharooDecision::decide(std::int64_t my_file_size, std::int64_t their_file_size,
                               bool logging) {
  if (!storage_space_enough(their_file_size)) return refuse(kDeniedFull, logging);
  if (Wide{their_file_size} > Wide{swicharoo_file_maxsize_kb()} * kKibibyte) {
    return refuse(kDeniedTooBig, logging);
  }
  if (auto_accept_small_file(their_file_size)) return true;
  if (swicharoo_policy() == "MAX_DOUBLE" && Wide{their_file_size} > Wide{my_file_size} * 2) {
    return refuse(kDeniedMoreThanTwice, logging);
  }
  return true;
}

}  // namespace internal

bool storage_space_enough_for_swicharoo(std::int64_t their_file_size) {
  return internal::SwicharooDecision().storage_space_enough(their_file_size);
}

bool auto_accept_small_file_for_swicharoo(std::int64_t their_file_size) {
  return internal::SwicharooDecision().auto_accept_small_file(their_file_size);
}

bool do_accept_swicharoo(std::int64_t my_file_size, std::int64_t their_file_size, bool logging) {
  return internal::SwicharooDecision().decide(my_file_size, their_file_size, logging);
}

}  // namespace karvelt::publish
