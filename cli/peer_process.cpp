#include "cli/peer_process.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "cli/console_filter.h"
#include "cli/node_folder.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/utf8.h"
#include "karvelt/util/whole_number.h"

namespace karvelt::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPeerWaitVariable = "KARVELT_PEER_WAIT_MS";

util::ChildProcess start_other_side(const fs::path& folder) {
  const fs::path other = user_path(folder);
  std::error_code error;
  if (fs::equivalent(other, fs::current_path(), error)) {
    throw CommandError("the other node folder is this node's own: " + util::path_to_utf8(other));
  }
  try {
    return util::ChildProcess::start_self({"--node", other, "serve-exchange"});
  } catch (const std::system_error& e) {
    throw CommandError(std::string("cannot start the other node's side: ") + e.what());
  }
}

}  // namespace

std::chrono::milliseconds peer_wait_limit() {
  const char* text = std::getenv(kPeerWaitVariable);
  if (text == nullptr) return kDefaultPeerWait;
  const std::optional<std::int64_t> value = util::parse_whole_number(text);
  if (!value || *value < 1) {
    throw CommandError(std::string(kPeerWaitVariable) +
                       " takes a whole number of milliseconds from 1 on, not [" + text + "]");
  }
  return std::chrono::milliseconds(*value);
}

PeerPipes::PeerPipes(util::PipeHandle in, util::PipeHandle out, std::chrono::milliseconds limit)
    : in_(in, limit, timed_out_), out_(out, limit, timed_out_) {}

std::span<const std::uint8_t> PeerPipes::Source::next() {
  try {
    return pipe_.next();
  } catch (const util::PipeTimeout&) {
    timed_out_ = true;
    throw exchange::PeerProtocolError(kNoAnswerInTime);
  }
}

void PeerPipes::Sink::append(std::span<const std::uint8_t> bytes) {
  try {
    pipe_.append(bytes);
  } catch (const util::PipeTimeout&) {
    timed_out_ = true;
    throw;
  }
}

void PeerPipes::rethrow() const {
  if (timed_out_) throw exchange::PeerProtocolError(kNoAnswerInTime);
  throw;
}

PeerProcess::PeerProcess(const fs::path& folder, std::chrono::milliseconds limit)
    : limit_(limit),
      child_(start_other_side(folder)),
      pipes_(child_.output(), child_.input(), limit),
      session_(pipes_.in(), pipes_.out()) {
  try {
    node_ = session_.hello();
  } catch (const Error&) {
    rethrow();
  }
}

void PeerProcess::rethrow() {
  if (!pipes_.timed_out()) child_.wait(limit_);
  pipes_.rethrow();
}

void add_serve_exchange_command(CLI::App& app, Action& action) {
  CLI::App* command = app.add_subcommand("serve-exchange", "");
  command->group("");
  command->callback([&action] {
    action = [] {
      // The folder served is another node's, whatever its owner planted in it: the library
      // opens its database and its data/ folder as the hostile input they may be.
      store::set_module_folder_foreign(true);
      const ConsoleSilence silence;
      PeerPipes pipes(util::standard_input_handle(), util::standard_output_handle(),
                      peer_wait_limit());
      try {
        exchange::serve_peer(pipes.in(), pipes.out());
      } catch (const Error&) {
        pipes.rethrow();
      }
      return kExitOk;
    };
  });
}

}  // namespace karvelt::cli
