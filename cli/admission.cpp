#include "cli/admission.h"

#include "karvelt/util/ip_address.h"

namespace karvelt::cli {

std::optional<std::string> Admission::admit(const std::string& ip) {
  const std::lock_guard lock(mutex_);
  if (running_ >= bounds_.conversations) {
    return "max_conversations (" + std::to_string(bounds_.conversations) + ") reached";
  }
  const std::string group = util::address_group(ip);
  std::int64_t& from_group = per_group_[group];
  if (from_group >= bounds_.per_ip) {
    return "max_conversations_per_ip (" + std::to_string(bounds_.per_ip) + ") reached for " + group;
  }
  ++from_group;
  ++running_;
  return std::nullopt;
}

void Admission::release(const std::string& ip) {
  // Told under the lock: a waiter that sees none running may drop this object as soon as it has
  // the lock, so nothing of it is touched after the lock is let go.
  const std::lock_guard lock(mutex_);
  // A group without a conversation is forgotten, so that the map holds only what runs.
  const std::string group = util::address_group(ip);
  if (--per_group_[group] == 0) per_group_.erase(group);
  --running_;
  ended_.notify_all();
}

std::int64_t Admission::wait_for_none(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  ended_.wait_until(lock, deadline, [this] { return running_ == 0; });
  return running_;
}

}  // namespace karvelt::cli
