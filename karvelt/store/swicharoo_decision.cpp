#include <string_view>

#include "karvelt/store/configuration.h"
#include "karvelt/store/database_query_storage.h"
#include "karvelt/store/swicharoo_decision_internal.h"
#include "karvelt/util/log.h"

namespace karvelt::store::internal {
namespace {

// Sizes come from peers, so sums and products of them and of the limits are
// formed in a type wide enough for any two 64-bit factors.
__extension__ typedef __int128 Wide;

constexpr std::int64_t kKibibyte = 1024;
constexpr std::int64_t kMebibyte = kKibibyte * kKibibyte;

// The policy a missing swicharoo_policy reads as, as a new node database holds it.
constexpr std::string_view kDefaultSwicharooPolicy = "GRANT_ALL";

constexpr std::string_view kDeniedFull = "Listener: Swicharoo denied because we are full";
constexpr std::string_view kDeniedTooBig =
    "Listener: Swicharoo denied because their file is too big";
constexpr std::string_view kDeniedMoreThanTwice =
    "Listener: Swicharoo denied because their file is more than twice ours";

}  // namespace

std::int64_t SwicharooDecision::shared_files_size() {
  if (!shared_files_size_) shared_files_size_ = get_shared_files_size();
  return *shared_files_size_;
}

std::int64_t SwicharooDecision::max_storage_space_other_mb() {
  if (!max_storage_space_other_mb_) {
    max_storage_space_other_mb_ = get_integer_setting("max_storage_space_other_mb");
  }
  return *max_storage_space_other_mb_;
}

std::int64_t SwicharooDecision::swicharoo_file_maxsize_kb() {
  if (!swicharoo_file_maxsize_kb_) {
    swicharoo_file_maxsize_kb_ = get_integer_setting("swicharoo_file_maxsize_kb");
  }
  return *swicharoo_file_maxsize_kb_;
}

std::int64_t SwicharooDecision::swicharoo_minsize_accept_all() {
  if (!swicharoo_minsize_accept_all_) {
    swicharoo_minsize_accept_all_ = get_integer_setting("swicharoo_minsize_accept_all");
  }
  return *swicharoo_minsize_accept_all_;
}

const std::string& SwicharooDecision::swicharoo_policy() {
  if (!swicharoo_policy_) {
    swicharoo_policy_ = setting_text(*get_configuration_value(
        "swicharoo_policy", Setting(std::string(kDefaultSwicharooPolicy))));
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
  const std::optional<std::string_view> line = refusal(my_file_size, their_file_size);
  if (line && logging) util::log_line(util::LogLevel::kInformation, *line);
  return !line;
}

std::optional<std::string_view> SwicharooDecision::refusal(std::int64_t my_file_size,
                                                           std::int64_t their_file_size) {
  if (!storage_space_enough(their_file_size)) return kDeniedFull;
  if (Wide{their_file_size} > Wide{swicharoo_file_maxsize_kb()} * kKibibyte) return kDeniedTooBig;
  if (auto_accept_small_file(their_file_size)) return std::nullopt;
  if (swicharoo_policy() == "MAX_DOUBLE" && Wide{their_file_size} > Wide{my_file_size} * 2) {
    return kDeniedMoreThanTwice;
  }
  return std::nullopt;
}

}  // namespace karvelt::store::internal
