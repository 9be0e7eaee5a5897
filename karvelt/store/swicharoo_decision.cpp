/*
 * Decides whether this node takes another node's file. denial runs the tests in a fixed order: the
 * shared space, the largest file, the grounds for accepting at once, then the MAX_DOUBLE
 * comparison. refusal turns its result into a log line, and decide turns that into yes or no. The
 * private readers fetch each input on first use and keep it, so one object answers many questions
 * from the same figures and does not notice a setting that changes later.
 */
#include <string_view>

#include "karvelt/store/configuration.h"
#include "karvelt/store/database_query_storage.h"
#include "karvelt/store/swicharoo_decision_internal.h"
#include "karvelt/util/log.h"

namespace karvelt::store::internal {
namespace {

// True when the integer setting `name` reads as the value a new node database holds.
bool is_default(std::string_view name, WideSize value) {
  // A name with no known setting answers false, so a limit is called the default only on a real
  // match.
  const NodeSetting* setting = find_node_setting(name);
  return setting != nullptr && value == WideSize{setting->integer_default};
}

}  // namespace

std::int64_t SwicharooDecision::shared_files_size() {
  // The empty optional, not a zero, marks what is still unread, so a measured size of 0 is kept as
  // well.
  if (!shared_files_size_) shared_files_size_ = get_shared_files_size();
  return *shared_files_size_;
}

WideSize SwicharooDecision::shared_space_max_bytes() {
  // The qualifier picks the free function; the bare name would find this method and call it
  // without end.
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
  // A file of exactly the minimum is accepted too. The policy is read only for larger files.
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
  const std::optional<SwicharooDenial> denied = denial(my_file_size, their_file_size);
  if (!denied) return std::nullopt;
  // The view outlives the local denial because refusal_line returns string literals.
  return refusal_line(denied->refusal);
}

std::optional<SwicharooDenial> SwicharooDecision::size_denial(std::int64_t their_file_size) {
  // A file of exactly the limit passes. With the setting at 2048 the limit is 2097152 bytes, and
  // the division below reports 2048 again. my_file_size stays 0 here, as this test is not given
  // it; denial fills it in.
  if (WideSize{their_file_size} <= swicharoo_file_max_bytes()) return std::nullopt;
  // The limit was read as whole kibibytes: the division gives the setting back.
  const WideSize limit = swicharoo_file_max_bytes() / kKibibyte;
  return SwicharooDenial{SwicharooRefusal::kTooBig,
                         their_file_size,
                         0,
                         static_cast<std::int64_t>(limit),
                         is_default("swicharoo_file_maxsize_kb", limit),
                         0};
}

std::optional<SwicharooDenial> SwicharooDecision::denial(std::int64_t my_file_size,
                                                         std::int64_t their_file_size) {
  SwicharooDenial denied{SwicharooRefusal::kFull, their_file_size, my_file_size, 0, false, 0};
  if (!storage_space_enough(their_file_size)) {
    // The limit was read as whole mebibytes: the division gives the setting back.
    const WideSize limit = shared_space_max_bytes() / kMebibyte;
    denied.limit = static_cast<std::int64_t>(limit);
    denied.default_limit = is_default("max_storage_space_other_mb", limit);
    denied.in_use = shared_files_size();
    return denied;
  }
  if (std::optional<SwicharooDenial> too_big = size_denial(their_file_size)) {
    too_big->my_file_size = my_file_size;
    return too_big;
  }
  // Comes after both limits, so neither a small file nor GRANT_ALL gets round them.
  if (auto_accept_small_file(their_file_size)) return std::nullopt;
  // Exactly twice is still accepted: against a file of 100 bytes, 200 passes and 201 is refused.
  // The doubling is done in WideSize, where no 64-bit size can overflow.
  if (swicharoo_policy() == kMaxDoublePolicy &&
      WideSize{their_file_size} > WideSize{my_file_size} * 2) {
    denied.refusal = SwicharooRefusal::kMoreThanTwice;
    return denied;
  }
  return std::nullopt;
}

}  // namespace karvelt::store::internal
