// The swicharoo decision with its inputs read once: the offer search asks it
// up to 49 times and must not walk the data store or read the settings anew
// for every question.
#ifndef KARVELT_PUBLISH_ACCEPT_SWICHAROO_INTERNAL_H_
#define KARVELT_PUBLISH_ACCEPT_SWICHAROO_INTERNAL_H_

#include <cstdint>
#include <optional>
#include <string>

namespace karvelt::publish::internal {

// Answers as the functions of accept_swicharoo do. Each input (the shared
// space, each setting) is read the first time a test needs it and then kept
// for the life of the object, so the settings warnings come in the order of
// the tests and at most once.
class SwicharooDecision {
 public:
  bool storage_space_enough(std::int64_t their_file_size);
  bool auto_accept_small_file(std::int64_t their_file_size);
  bool decide(std::int64_t my_file_size, std::int64_t their_file_size, bool logging);

 private:
  std::int64_t shared_files_size();
  std::int64_t max_storage_space_other_mb();
  std::int64_t swicharoo_file_maxsize_kb();
  std::int64_t swicharoo_minsize_accept_all();
  const std::string& swicharoo_policy();

  std::optional<std::int64_t> shared_files_size_;
  std::optional<std::int64_t> max_storage_space_other_mb_;
  std::optional<std::int64_t> swicharoo_file_maxsize_kb_;
  std::optional<std::int64_t> swicharoo_minsize_accept_all_;
  std::optional<std::string> swicharoo_policy_;
};

}  // namespace karvelt::publish::internal

#endif  // KARVELT_PUBLISH_ACCEPT_SWICHAROO_INTERNAL_H_
