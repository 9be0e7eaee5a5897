#include "karvelt/exchange/peer_process.h"

#include <utility>

#include "karvelt/exchange/peer_server.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/util/child_process_internal.h"
#include "karvelt/util/pipe_stream_internal.h"

namespace karvelt::exchange {
namespace {

// The pipe ends a conversation runs over, each wait bounded. A read that runs out throws
// PeerProtocolError(kNoAnswerInTime); a write that runs out throws util::PipeTimeout, which the
// conversation reports as the other side gone, so it is remembered for rethrow().
class PeerPipes {
 public:
  PeerPipes(util::PipeHandle in, util::PipeHandle out, std::chrono::milliseconds limit)
      : in_(in, limit, timed_out_), out_(out, limit, timed_out_) {}
  PeerPipes(const PeerPipes&) = delete;
  PeerPipes& operator=(const PeerPipes&) = delete;

  util::ByteSource& in() { return in_; }
  util::ByteSink& out() { return out_; }

  // REQUIRES: called while an exception is handled.
  [[noreturn]] void rethrow() const {
    if (timed_out_) throw PeerProtocolError(kNoAnswerInTime);
    throw;
  }
  bool timed_out() const { return timed_out_; }

 private:
  class Source final : public util::ByteSource {
   public:
    Source(util::PipeHandle handle, std::chrono::milliseconds limit, bool& timed_out)
        : pipe_(handle, limit), timed_out_(timed_out) {}
    std::span<const std::uint8_t> next() override {
      try {
        return pipe_.next();
      } catch (const util::PipeTimeout&) {
        timed_out_ = true;
        throw PeerProtocolError(kNoAnswerInTime);
      }
    }

   private:
    util::PipeSource pipe_;
    bool& timed_out_;
  };
  class Sink final : public util::ByteSink {
   public:
    Sink(util::PipeHandle handle, std::chrono::milliseconds limit, bool& timed_out)
        : pipe_(handle, limit), timed_out_(timed_out) {}
    void append(std::span<const std::uint8_t> bytes) override {
      try {
        pipe_.append(bytes);
      } catch (const util::PipeTimeout&) {
        timed_out_ = true;
        throw;
      }
    }
    void finish() override { pipe_.finish(); }

   private:
    util::PipeSink pipe_;
    bool& timed_out_;
  };

  bool timed_out_ = false;
  Source in_;
  Sink out_;
};

// Rates the conversation with the other node as a dial is rated, once that node is a known one:
// it was spoken with, whether a copy was placed in this conversation or an earlier one.
void rate(const PeerNode& node, bool success) {
  if (node.key.empty()) return;
  const std::int64_t nodeid = store::get_nodeid(node.key);
  if (nodeid != 0) store::update_node_quality(nodeid, success);
}

}  // namespace

// Held by pointer: the session keeps references to the pipes, which stay put when the
// PeerProcess moves.
struct PeerProcess::State {
  State(util::ChildProcess started, std::chrono::milliseconds wait)
      : limit(wait),
        child(std::move(started)),
        pipes(child.output(), child.input(), wait),
        session(pipes.in(), pipes.out()) {}

  std::chrono::milliseconds limit;
  util::ChildProcess child;
  PeerPipes pipes;
  PeerSession session;
  PeerNode node;
};

PeerProcess::PeerProcess(const std::filesystem::path& program,
                         const std::vector<std::filesystem::path>& arguments,
                         std::chrono::milliseconds limit)
    : state_(std::make_unique<State>(util::ChildProcess::start(program, arguments), limit)) {
  try {
    state_->node = state_->session.hello();
  } catch (const Error&) {
    rethrow();
  }
}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept = default;
PeerProcess::~PeerProcess() = default;

PeerSession& PeerProcess::session() { return state_->session; }
const PeerNode& PeerProcess::node() const { return state_->node; }

void PeerProcess::rethrow() {
  if (!state_->pipes.timed_out()) state_->child.wait(state_->limit);
  rate(state_->node, false);
  state_->pipes.rethrow();
}

void PeerProcess::close() {
  state_->pipes.out().finish();
  state_->child.wait(state_->limit);
  rate(state_->node, true);
}

void serve_peer_on_standard_streams(std::chrono::milliseconds limit) {
  PeerPipes pipes(util::standard_input_handle(), util::standard_output_handle(), limit);
  try {
    serve_peer(pipes.in(), pipes.out());
  } catch (const Error&) {
    pipes.rethrow();
  }
}

}  // namespace karvelt::exchange
