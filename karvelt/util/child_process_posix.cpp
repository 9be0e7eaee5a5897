// Child processes of util/child_process_internal.h on POSIX systems: posix_spawn of the running
// executable with two pipes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "karvelt/util/child_process_internal.h"
#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/files.h"
#include "karvelt/util/pipe_internal.h"

extern char** environ;

namespace karvelt::util {

struct ChildProcess::Handles {
  pid_t pid = -1;
  FileDescriptor input;
  FileDescriptor output;
};

namespace {

int spawn(const std::string& program, const std::vector<std::filesystem::path>& args,
          const PipeEnds& in, const PipeEnds& out) {
  std::vector<std::string> texts{program};
  texts.reserve(args.size() + 1);
  for (const std::filesystem::path& arg : args) texts.push_back(arg.native());
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw_file_error("posix_spawn", {}, error);
  return pid;
}

}  // namespace

ChildProcess ChildProcess::start(const std::filesystem::path& program,
                                 const std::vector<std::filesystem::path>& args) {
  ignore_broken_pipe_signal();
  // Allocated before the child starts: once it runs, nothing can fail before it has its owner.
  auto handles = std::make_unique<Handles>();
  // Close-on-exec: only the ends the spawn puts in place of 0 and 1 reach the child, and the
  // child's ends are closed here once it holds its copies.
  PipeEnds in = make_close_on_exec_pipe("pipe", {});
  PipeEnds out = make_close_on_exec_pipe("pipe", {});
  handles->pid = spawn(program.native(), args, in, out);
  handles->input = std::move(in.write);
  handles->output = std::move(out.read);
  return ChildProcess(std::move(handles));
}

ChildProcess::ChildProcess(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : handles_(std::move(other.handles_)), waited_(std::exchange(other.waited_, true)) {}

ChildProcess::~ChildProcess() {
  if (!waited_) wait(std::chrono::milliseconds(0));
}

PipeHandle ChildProcess::input() const { return handles_->input.get(); }
PipeHandle ChildProcess::output() const { return handles_->output.get(); }

void ChildProcess::close_input() { handles_->input = FileDescriptor(); }

void ChildProcess::close_pipes() {
  handles_->input = FileDescriptor();
  handles_->output = FileDescriptor();
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  waited_ = true;
  if (!handles_) return std::nullopt;
  // Its input ends, and it may still be writing: closing our reading end too lets it stop.
  close_pipes();
  const pid_t pid = handles_->pid;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (ended == 0 && std::chrono::steady_clock::now() >= deadline) {
      // SIGKILL ends a stopped child too; the blocking wait below then reaps it.
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0) {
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
