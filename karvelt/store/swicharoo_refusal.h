// Why the swicharoo decision refuses another node's file, as a value: the test that refused and
// the figures a person needs to see what stops an exchange, a default limit among them.
//
// Threads: calls may run on several threads at once: they keep no state between calls.
#ifndef KARVELT_STORE_SWICHAROO_REFUSAL_H_
#define KARVELT_STORE_SWICHAROO_REFUSAL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace karvelt::store {

// The decision's tests that refuse, in the order it applies them.
enum class SwicharooRefusal {
  kFull,           // the shared space in use and the file pass max_storage_space_other_mb
  kTooBig,         // the file is above swicharoo_file_maxsize_kb
  kMoreThanTwice,  // policy MAX_DOUBLE, and the file is more than twice the deciding node's
};

struct SwicharooDenial {
  SwicharooRefusal refusal = SwicharooRefusal::kFull;
  std::int64_t their_file_size = 0;  // the file refused, in bytes
  std::int64_t my_file_size = 0;     // the deciding node's file, in bytes
  // The setting that refused as read (MiB for kFull, KiB for kTooBig; 0 for kMoreThanTwice), and
  // whether it is the value a new node database holds: a limit nobody chose.
  std::int64_t limit = 0;
  bool default_limit = false;
  std::int64_t in_use = 0;  // kFull: the shared bytes in use before the file

  friend bool operator==(const SwicharooDenial&, const SwicharooDenial&) = default;
};

// The decision's own line for the refusal, as it logs it ("Listener: Swicharoo denied because
// ...").
std::string_view refusal_line(SwicharooRefusal refusal);

// One sentence that names the file's size, the setting and its value (", the default" when it is
// the default), with `node` naming the deciding node ("this node", "the other node"):
//   "a file of SIZE does not fit in the space NODE keeps for copies
//    (max_storage_space_other_mb N[, the default], SIZE in use)"
//   "a file of SIZE is above the largest copy NODE takes (swicharoo_file_maxsize_kb N[, the
//    default])"
//   "a file of SIZE is more than twice the file NODE offers, of SIZE (swicharoo_policy
//    MAX_DOUBLE)"
// Sizes as util::human_readable_file_size writes them.
std::string describe_denial(const SwicharooDenial& denial, std::string_view node);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_SWICHAROO_REFUSAL_H_
