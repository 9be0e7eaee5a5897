// A child process spoken to over its standard input and output: the shape of a conversation
// with another node, kept on one machine.
#ifndef KARVELT_UTIL_CHILD_PROCESS_INTERNAL_H_
#define KARVELT_UTIL_CHILD_PROCESS_INTERNAL_H_

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "karvelt/util/pipe_stream_internal.h"

namespace karvelt::util {

// Move-only; what was moved from has no pipes to hand out and nothing to wait for. Dropping it
// without wait() gives up on the child: closes both pipes, kills it and reaps it, so that a child
// that stopped answering never outlives its parent's interest.
class ChildProcess {
 public:
  // Starts the executable `program` with `args` (argv[1] and on), its standard input and output
  // connected to pipes to this process and its standard error shared with this one. Neither pipe
  // end of this process is inherited by other children. Throws std::filesystem::filesystem_error
  // when the process cannot be started.
  static ChildProcess start(const std::filesystem::path& program,
                            const std::vector<std::filesystem::path>& args);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The child's standard input, to write to, and its standard output, to read from.
  PipeHandle input() const;
  PipeHandle output() const;

  // Closes the child's standard input, so that a child reading it sees its end at once.
  void close_input();

  // Closes both pipes and waits at most `limit` for the child to end (a child that reads its
  // input until the end does, once its input is closed), then kills it. Its exit status, or
  // nullopt when it was ended otherwise (a signal, killed here). Once only.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  // The process and this process's ends of its pipes, each owned as the system hands it out:
  // a process id and FileDescriptors on POSIX systems, UniqueHandles on Windows.
  struct Handles;
  explicit ChildProcess(std::unique_ptr<Handles> handles);
  void close_pipes();

  std::unique_ptr<Handles> handles_;
  bool waited_ = false;
};

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_CHILD_PROCESS_INTERNAL_H_
