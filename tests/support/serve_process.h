// Test support: `karvelt serve` for a node folder as a child process, its standard output read
// line by line as it comes, plain TCP clients from chosen loopback addresses, and a command run
// to its end.
#ifndef KARVELT_TESTS_SUPPORT_SERVE_PROCESS_H_
#define KARVELT_TESTS_SUPPORT_SERVE_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/command_run.h"

namespace karvelt::testing {

// Runs `argv` (the program first) to its end: its exit status and what it wrote.
CommandRun run_command(const std::vector<std::string>& argv, const std::filesystem::path& work);

// In a forked child: replaces it with `argv` (the program first), or ends it with status 127.
[[noreturn]] void exec_or_exit(std::vector<std::string> argv);

class ServeProcess {
 public:
  // Starts `binary --node folder serve` with `listen` (its --listen options) and waits for its
  // "Listening on `ready`" line; port() is then the port that line names.
  ServeProcess(const std::filesystem::path& binary, const std::filesystem::path& folder,
               const std::vector<std::string>& listen = {"--listen", "127.0.0.1:0"},
               const std::string& ready = "127.0.0.1:");
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;
  // Kills it when it still runs.
  ~ServeProcess();

  const std::string& port() const { return port_; }
  // What it printed up to its "Listening on" line.
  const std::vector<std::string>& start() const { return start_; }
  pid_t pid() const { return pid_; }

  // The next line of its output within `limit`; nullopt at its end or when none came.
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The lines that come within `limit` until one contains `part`, that one last; fails the
  // calling test when none did.
  std::vector<std::string> lines_until(const std::string& part,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Sends `signal` and waits up to `limit` for the exit: its exit status, nullopt when it did
  // not exit in time (or ended by a signal).
  std::optional<int> stop(int signal, std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffered_;
  std::string port_;
  std::vector<std::string> start_;
};

// A TCP connection to 127.0.0.1:`port` from the loopback address `from` (any of 127.0.0.0/8);
// its descriptor, closed when dropped.
class RawClient {
 public:
  RawClient(const std::string& from, const std::string& port);
  RawClient(RawClient&& other) noexcept;
  RawClient& operator=(RawClient&&) = delete;
  RawClient(const RawClient&) = delete;
  ~RawClient();

  int fd() const { return fd_; }
  void send(const std::string& bytes) const;
  // True when the other side closed the connection (or broke it) within `limit`.
  bool closed_within(std::chrono::milliseconds limit) const;

 private:
  int fd_;
};

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_SUPPORT_SERVE_PROCESS_H_
