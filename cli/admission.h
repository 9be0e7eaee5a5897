// Which connections the listener of `karvelt serve` answers: at most so many conversations at
// once, and at most so many from one peer's addresses (util::address_group: an IPv4 address, an
// IPv6 /64); the rest are closed at once, before their handshake, so that each costs a moment
// and no thread.
#ifndef KARVELT_CLI_ADMISSION_H_
#define KARVELT_CLI_ADMISSION_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "karvelt/exchange/network_settings.h"

namespace karvelt::cli {

// Threads: every call may come from any thread.
class Admission {
 public:
  explicit Admission(const exchange::ListenBounds& bounds) : bounds_(bounds) {}
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // Counts a conversation from `ip` in, or says why it is refused: "max_conversations (N)
  // reached", "max_conversations_per_ip (N) reached for GROUP", GROUP the address group of `ip`.
  std::optional<std::string> admit(const std::string& ip);
  // The conversation from `ip` that admit() counted in has ended.
  void release(const std::string& ip);
  // Waits until no conversation runs or `deadline` passed; the conversations still running.
  std::int64_t wait_for_none(std::chrono::steady_clock::time_point deadline);

 private:
  const exchange::ListenBounds bounds_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::int64_t running_ = 0;
  std::map<std::string, std::int64_t> per_group_;
};

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_ADMISSION_H_
