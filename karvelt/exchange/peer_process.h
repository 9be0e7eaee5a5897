// An exchange with another node's process on this machine: a program the caller names, started
// with the caller's arguments and spoken to over its standard input and output, and the side that
// process runs, answering on its own standard streams. Every wait on the other side is bounded:
// it may stop answering or reading at any moment.
//
// Threads: a PeerProcess belongs to one thread at a time. serve_peer_on_standard_streams serves
// the process's own standard streams: one call at a time in a process.
#ifndef KARVELT_EXCHANGE_PEER_PROCESS_H_
#define KARVELT_EXCHANGE_PEER_PROCESS_H_

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "karvelt/exchange/peer_session.h"

namespace karvelt::exchange {

// What ends a conversation whose other side let a wait run out.
inline constexpr const char* kNoAnswerInTime = "the other side did not answer in time";

// How long either side of an exchange waits by default for the other's next bytes, and for it
// to take what is being written, before it gives up.
inline constexpr std::chrono::milliseconds kDefaultPeerWait{30'000};

// The asking side. Move-only: what was moved from may only be dropped. Dropping it before close()
// gives up on the other side: its process is killed and reaped.
class PeerProcess {
 public:
  // Starts the executable `program` with `arguments` (argv[1] and on; it shares this process's
  // standard error) and introduces both nodes, each wait bounded by `limit`. Throws
  // std::system_error when the program cannot be started, PeerProtocolError(kNoAnswerInTime)
  // when it does not answer in time, and what hello() throws.
  PeerProcess(const std::filesystem::path& program,
              const std::vector<std::filesystem::path>& arguments, std::chrono::milliseconds limit);
  PeerProcess(PeerProcess&& other) noexcept;
  PeerProcess& operator=(PeerProcess&&) = delete;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess();

  PeerSession& session();
  const PeerNode& node() const;

  // REQUIRES: called while an exception is handled. Rethrows it, or
  // PeerProtocolError(kNoAnswerInTime) in its place once a wait on the other side ran out (a
  // write that runs out shows in the conversation as the other side gone). Unless a wait ran
  // out, the other side is first given the time limit to end (its input closed, as close()
  // does): what it writes on the standard error both share, the line of its own refusal, comes
  // before this side's. A known node's connection is rated a failure
  // (store::update_node_quality), as a dial that breaks off is.
  [[noreturn]] void rethrow();

  // Ends the conversation: the other side's input closes, and it is given the time limit to end
  // before it is killed. A known node's connection is then rated a success.
  void close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The answering side, in the process a PeerProcess started: serve_peer over this process's
// standard input and output, every wait on the asker bounded by `limit`. Only the conversation
// may reach standard output meanwhile (the caller silences the console). Throws
// PeerProtocolError(kNoAnswerInTime) once a wait ran out, and what serve_peer throws.
void serve_peer_on_standard_streams(std::chrono::milliseconds limit);

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_PEER_PROCESS_H_
