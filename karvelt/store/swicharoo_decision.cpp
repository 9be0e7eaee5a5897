#include <string_view>

#include "karvelt/store/configuration.h"
#include "karvelt/store/database_query_storage.h"
#include "karvelt/store/swicharoo_decision_internal.h"
#include "karvelt/util/log.h"

namespace karvelt::store::internal {
namespace {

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

WideSize SwicharooDecision::shared_space_max_bytes() {
  if (!shared_space_max_bytes_) shared_space_max_bytes_ = internal::shared_space_max_bytes();
  return *shared_space_max_bytes_;
}

WideSize SwicharooDecision::swicharoo_file_max_bytes() {
  if (!swicharoo_file_max_bytes_) swicharoo_file_max_bytes_ = internal::swicharoo_file_max_bytes();
  return *swicharoo_file_max_bytes_;
}

std::int64_t SwicharooDecision::swicharoo_minsize_accept_all() {
  if (!swicharoo_minsize_accept_all_) {
    swicharoo_minsize_accept_all_ = get_integer_setting("swicharoo_minsize_accept_all");
  }
  return *swicharoo_minsize_accept_all_;
}

const std::string& SwicharooDecision::swicharoo_policy() {
  if (!swicharoo_policy_) {
    swicharoo_policy_ = setting_text(
        *get_configuration_value("swicharoo_policy", Setting(std::string(kGrantAllPolicy))));
  }
  return *swicharoo_policy_;
}

bool SwicharooDecision::storage_space_enough(std::int64_t their_file_size) {
  // The walk runs before the setting is read, so its warnings come first.
  const WideSize in_use = WideSize{shared_files_size()} + their_file_size;
  return in_use <= shared_space_max_bytes();
}

bool SwicharooDecision::auto_accept_small_file(std::int64_t their_file_size) {
  if (their_file_size <= swicharoo_minsize_accept_all()) return true;
  return swicharoo_policy() == kGrantAllPolicy;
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
  if (WideSize{their_file_size} > swicharoo_file_max_bytes()) return kDeniedTooBig;
  if (auto_accept_small_file(their_file_size)) return std::nullopt;
  if (swicharoo_policy() == kMaxDoublePolicy &&
      WideSize{their_file_size} > WideSize{my_file_size} * 2) {
    return kDeniedMoreThanTwice;
  }
  return std::nullopt;
}

}  // namespace karvelt::store::internal
