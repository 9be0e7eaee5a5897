// The swicharoo decision with its inputs read once: the offer search asks it up to 49 times and
// must not walk the data store or read the settings anew for every question. The decision needs
// only the store's settings and shared space, so the offer search asks it without reaching up
// into publish/, whose accept_swicharoo answers through it.
#ifndef KARVELT_STORE_SWICHAROO_DECISION_INTERNAL_H_
#define KARVELT_STORE_SWICHAROO_DECISION_INTERNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "karvelt/store/swicharoo_limits_internal.h"
#include "karvelt/store/swicharoo_refusal.h"

namespace karvelt::store::internal {

// The policies swicharoo_policy names; a new node database holds kGrantAllPolicy.
inline constexpr std::string_view kGrantAllPolicy = "GRANT_ALL";
inline constexpr std::string_view kMaxDoublePolicy = "MAX_DOUBLE";

// Answers as the functions of publish/accept_swicharoo.h do (see there for the rules and the
// lines). Each input (the shared space, each setting) is read the first time a test needs it and
// then kept for the life of the object, so the settings warnings come in the order of the tests
// and at most once.
class SwicharooDecision {
 public:
  bool storage_space_enough(std::int64_t their_file_size);
  bool auto_accept_small_file(std::int64_t their_file_size);
  bool decide(std::int64_t my_file_size, std::int64_t their_file_size, bool logging);
  // The line of the test that refuses, as decide would log it; nullopt when it accepts. Logs
  // nothing.
  std::optional<std::string_view> refusal(std::int64_t my_file_size, std::int64_t their_file_size);
  // The test that refuses with its figures; nullopt when the decision accepts. Logs nothing.
  std::optional<SwicharooDenial> denial(std::int64_t my_file_size, std::int64_t their_file_size);
  // The test of the largest file alone (kTooBig), which a holder also applies to a copy that
  // replaces one it holds.
  std::optional<SwicharooDenial> size_denial(std::int64_t their_file_size);

 private:
  std::int64_t shared_files_size();
  WideSize shared_space_max_bytes();
  WideSize swicharoo_file_max_bytes();
  std::int64_t swicharoo_minsize_accept_all();
  const std::string& swicharoo_policy();

  std::optional<std::int64_t> shared_files_size_;
  std::optional<WideSize> shared_space_max_bytes_;
  std::optional<WideSize> swicharoo_file_max_bytes_;
  std::optional<std::int64_t> swicharoo_minsize_accept_all_;
  std::optional<std::string> swicharoo_policy_;
};

}  // namespace karvelt::store::internal

#endif  // KARVELT_STORE_SWICHAROO_DECISION_INTERNAL_H_
