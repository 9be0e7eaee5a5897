/*
 * Forwards each policy question to a SwicharooDecision built for that call alone, so no state is
 * kept here between calls and the public header need not include the store's internal one.
 */
#include "karvelt/publish/accept_swicharoo.h"

#include "karvelt/store/swicharoo_decision_internal.h"

namespace karvelt::publish {

bool storage_space_enough_for_swicharoo(std::int64_t their_file_size) {
  return store::internal::SwicharooDecision().storage_space_enough(their_file_size);
}

bool auto_accept_small_file_for_swicharoo(std::int64_t their_file_size) {
  return store::internal::SwicharooDecision().auto_accept_small_file(their_file_size);
}

bool do_accept_swicharoo(std::int64_t my_file_size, std::int64_t their_file_size, bool logging) {
  return store::internal::SwicharooDecision().decide(my_file_size, their_file_size, logging);
}

}  // namespace karvelt::publish
