// The holders of a data item: public-key text to ip and port, in order of first insertion.
//
// Threads: an object is used by one thread at a time; separate objects may be used on several
// threads at once.
#ifndef KARVELT_STORE_ADDRESS_MAP_H_
#define KARVELT_STORE_ADDRESS_MAP_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace karvelt::store {

// An ip text and a port text, both as they are stored or written.
struct NodeAddress {
  std::string ip;
  std::string port;

  friend bool operator==(const NodeAddress&, const NodeAddress&) = default;
};

// Entries keep the order in which their keys were first added; adding a key
// that is present replaces its ip and port in place. Two maps are equal when
// they hold the same keys with equal addresses, in whatever order. Lookups by
// key do not scan the entries.
class AddressMap {
 public:
  using value_type = std::pair<std::string, NodeAddress>;
  using const_iterator = std::vector<value_type>::const_iterator;

  // Adds `pubkey` at the end, or replaces the address of the present entry.
  void insert_or_assign(std::string pubkey, NodeAddress address);
  // The address of `pubkey`, or nullptr when it has no entry. The pointer is
  // valid until the map is next changed.
  const NodeAddress* find(std::string_view pubkey) const;
  bool contains(std::string_view pubkey) const { return find(pubkey) != nullptr; }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The entries in order of first insertion.
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  friend bool operator==(const AddressMap& a, const AddressMap& b);

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };

  std::vector<value_type> entries_;
  // Key -> position in entries_.
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> positions_;
};

}  // namespace karvelt::store

#endif  // KARVELT_STORE_ADDRESS_MAP_H_
