// run_program on POSIX systems: fork, change directory, exec; a pipe closed on exec tells the
// parent why a child could not start.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/files.h"
#include "karvelt/util/pipe_internal.h"
#include "karvelt/util/run_program_internal.h"

namespace karvelt::util {
namespace {

[[noreturn]] void report_and_exit(int report, int error) {
  // Nothing to do when the parent is gone: the exit status still says it.
  [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
  ::_exit(127);
}

int wait_for(pid_t pid, const std::filesystem::path& program) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_file_error("cannot wait for the program", program, errno);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& directory) {
  std::vector<std::string> texts = {program.native()};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  PipeEnds report = make_close_on_exec_pipe("cannot start the program", program);
  // What this process printed comes before the child's lines.
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The owners here are the child's copies of the parent's: it leaves through exec or _exit,
    // never through their destructors, so it closes what it does not write to itself.
    ::close(report.read.release());
    if (::chdir(directory.c_str()) != 0) report_and_exit(report.write.get(), errno);
    ::execv(argv[0], argv.data());
    report_and_exit(report.write.get(), errno);
  }
  const int fork_error = errno;
  // Only the child's copy may stay open for writing: the read below ends when exec closes it.
  report.write = FileDescriptor();
  if (pid < 0) throw_file_error("cannot start the program", program, fork_error);
  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report.read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  report.read = FileDescriptor();
  const int status = wait_for(pid, program);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    throw_file_error("cannot start the program", program, child_error);
  }
  return status;
}

}  // namespace karvelt::util
