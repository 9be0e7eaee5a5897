/*
 * Keeps entries in a vector and finds them through a hash index of positions, which stay valid
 * because nothing is erased or reordered.
 */
#include "karvelt/store/address_map.h"

namespace karvelt::store {

void AddressMap::insert_or_assign(std::string pubkey, NodeAddress address) {
  if (const auto found = positions_.find(pubkey); found != positions_.end()) {
    entries_[found->second].second = std::move(address);
    return;
  }
  // Index first: the key is moved away on the next line.
  positions_.emplace(pubkey, entries_.size());
  entries_.emplace_back(std::move(pubkey), std::move(address));
}

const NodeAddress* AddressMap::find(std::string_view pubkey) const {
  const auto found = positions_.find(pubkey);
  return found != positions_.end() ? &entries_[found->second].second : nullptr;
}

bool operator==(const AddressMap& a, const AddressMap& b) {
  if (a.size() != b.size()) return false;
  // Keys are unique, so with equal sizes one direction is enough.
  for (const auto& [pubkey, address] : a) {
    const NodeAddress* other = b.find(pubkey);
    if (other == nullptr || *other != address) return false;
  }
  return true;
}

}  // namespace karvelt::store
