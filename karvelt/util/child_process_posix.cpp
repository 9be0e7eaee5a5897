// Child processes of util/child_process.h on POSIX systems: posix_spawn of the running
// executable with two pipes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "karvelt/util/child_process.h"
#include "karvelt/util/executable_path.h"
#include "karvelt/util/file_error.h"
#include "karvelt/util/pipe_internal.h"

extern char** environ;

namespace karvelt::util {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_pipe() {
  int ends[2];
  // Close-on-exec: only the ends the spawn puts in place of 0 and 1 reach the child.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw_file_error("pipe", {}, errno);
  return {ends[0], ends[1]};
}

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

int spawn(const std::vector<std::filesystem::path>& args, const Pipe& in, const Pipe& out) {
  const std::string program = executable_path().string();
  std::vector<std::string> texts{program};
  texts.reserve(args.size() + 1);
  for (const std::filesystem::path& arg : args) texts.push_back(arg.string());
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw_file_error("posix_spawn", {}, error);
  return pid;
}

}  // namespace

ChildProcess ChildProcess::start_self(const std::vector<std::filesystem::path>& args) {
  ignore_broken_pipe_signal();
  const Pipe in = make_pipe();
  Pipe out;
  try {
    out = make_pipe();
    ChildProcess child;
    child.pid_ = spawn(args, in, out);
    child.input_ = in.write;
    child.output_ = out.read;
    close_quietly(in.read);
    close_quietly(out.write);
    return child;
  } catch (...) {
    for (const int fd : {in.read, in.write, out.read, out.write}) close_quietly(fd);
    throw;
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)),
      waited_(std::exchange(other.waited_, true)) {}

ChildProcess::~ChildProcess() {
  if (!waited_) wait(std::chrono::milliseconds(0));
  close_pipes();
}

void ChildProcess::close_pipes() {
  close_quietly(std::exchange(input_, -1));
  close_quietly(std::exchange(output_, -1));
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  waited_ = true;
  // Its input ends, and it may still be writing: closing our reading end too lets it stop.
  close_pipes();
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) break;
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (ended == 0 && std::chrono::steady_clock::now() >= deadline) {
      // SIGKILL ends a stopped child too; the blocking wait below then reaps it.
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
      }
      break;
    }
    if (ended == 0) {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace karvelt::util
