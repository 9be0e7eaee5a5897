// The other node folder's side of an exchange: this program started again for that folder
// (`karvelt --node FOLDER serve-exchange`), spoken to over its standard input and output, every
// wait on it bounded.
#ifndef KARVELT_CLI_PEER_PROCESS_H_
#define KARVELT_CLI_PEER_PROCESS_H_

#include <chrono>
#include <filesystem>

#include "cli/command.h"
#include "karvelt/exchange/peer_server.h"
#include "karvelt/exchange/peer_session.h"
#include "karvelt/util/child_process.h"
#include "karvelt/util/pipe.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

// What ends a conversation whose other side let a wait run out.
inline constexpr const char* kNoAnswerInTime = "the other side did not answer in time";

// How long either side of an exchange waits for the other's next bytes, and for it to take
// what is being written, before it gives up.
inline constexpr std::chrono::milliseconds kDefaultPeerWait{30'000};

// The time limit of every wait on the other side: the environment variable KARVELT_PEER_WAIT_MS
// (milliseconds, from 1 on) when it is set, kDefaultPeerWait otherwise. The other side's process
// inherits it. Throws CommandError for a value that is not such a number.
std::chrono::milliseconds peer_wait_limit();

// The pipe ends a conversation runs over, each wait bounded by `limit`. A read that runs out
// throws exchange::PeerProtocolError(kNoAnswerInTime); a write that runs out throws
// util::PipeTimeout, which the conversation reports as the other side gone, so it is remembered
// for rethrow().
class PeerPipes {
 public:
  PeerPipes(util::PipeHandle in, util::PipeHandle out, std::chrono::milliseconds limit);
  PeerPipes(const PeerPipes&) = delete;
  PeerPipes& operator=(const PeerPipes&) = delete;

  util::ByteSource& in() { return in_; }
  util::ByteSink& out() { return out_; }

  // REQUIRES: called while an exception is handled. Rethrows it, or
  // exchange::PeerProtocolError(kNoAnswerInTime) in its place once a wait of these pipes ran out.
  [[noreturn]] void rethrow() const;
  // True once a wait of these pipes ran out.
  bool timed_out() const { return timed_out_; }

 private:
  class Source final : public util::ByteSource {
   public:
    Source(util::PipeHandle handle, std::chrono::milliseconds limit, bool& timed_out)
        : pipe_(handle, limit), timed_out_(timed_out) {}
    std::span<const std::uint8_t> next() override;

   private:
    util::PipeSource pipe_;
    bool& timed_out_;
  };
  class Sink final : public util::ByteSink {
   public:
    Sink(util::PipeHandle handle, std::chrono::milliseconds limit, bool& timed_out)
        : pipe_(handle, limit), timed_out_(timed_out) {}
    void append(std::span<const std::uint8_t> bytes) override;
    void finish() override { pipe_.finish(); }

   private:
    util::PipeSink pipe_;
    bool& timed_out_;
  };

  bool timed_out_ = false;
  Source in_;
  Sink out_;
};

// Move-less. Starts the other side and introduces both nodes. Dropping it before close() gives
// up on the other side: its process is killed and reaped.
class PeerProcess {
 public:
  // Throws CommandError when `folder` is this node's own folder or the other side cannot be
  // started, PeerProtocolError when it does not answer (kNoAnswerInTime within `limit`).
  PeerProcess(const std::filesystem::path& folder, std::chrono::milliseconds limit);
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  exchange::PeerSession& session() { return session_; }
  const exchange::PeerNode& node() const { return node_; }

  // As PeerPipes::rethrow, for the conversation with the other side. Unless a wait on it ran
  // out, the other side is first given the time limit to end (its input closed, as close()
  // does): what it writes on the standard error both share, the line of its own refusal, comes
  // before this side's.
  [[noreturn]] void rethrow();

  // Ends the conversation: the other side's input closes, and it is given the time limit to
  // end before it is killed.
  void close() {
    pipes_.out().finish();
    child_.wait(limit_);
  }

 private:
  std::chrono::milliseconds limit_;
  util::ChildProcess child_;
  PeerPipes pipes_;
  exchange::PeerSession session_;
  exchange::PeerNode node_;
};

// The hidden subcommand that runs the other side: serves the node folder given with --node on
// standard input and output, its console silenced so that only messages reach the pipe, every
// wait on the asker bounded by peer_wait_limit().
void add_serve_exchange_command(CLI::App& app, Action& action);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_PEER_PROCESS_H_
