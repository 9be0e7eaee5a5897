/*
 * Runs the copied setup binary as a child process and reports its output lines and how it ended.
 * run_setup starts and collects in one call; a test that has to act on the running child calls
 * start_setup and finish_setup itself, handing the pid and pipe end from one to the other. The
 * remaining helpers read back the stored settings, key pairs and file modes.
 */
#include "tests/support/setup_command.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <variant>

#include "karvelt/store/database_connection.h"

extern char** environ;

namespace karvelt::testing {

void SetupCommandTest::SetUp() {
  NodeDirTest::SetUp();
  std::filesystem::copy_file(KARVELT_SETUP_BINARY, binary());
}

pid_t SetupCommandTest::start_setup(const std::string& responder, const SetupOptions& options,
                                    int* output) {
  std::vector<std::string> env_texts;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // An inherited entry is dropped, since with two of the same name the child could pick up the
    // old one.
    if (std::string_view(*entry).starts_with("KARVELT_IP_RESPONDER=")) continue;
    env_texts.emplace_back(*entry);
  }
  env_texts.push_back("KARVELT_IP_RESPONDER=" + responder);
  std::vector<std::string> arg_texts = options.wrapper;
  arg_texts.push_back(binary().string());
  arg_texts.insert(arg_texts.end(), options.args.begin(), options.args.end());
  // The wrapper's program if there is one, otherwise the binary. execve does not search PATH,
  // hence the need for a path.
  const std::string program = arg_texts.front();
  // Built before fork: the child may only make async-signal-safe calls.
  std::vector<char*> argv;
  // These pointers lead into the strings, so arg_texts and env_texts must stay unchanged until the
  // fork.
  for (std::string& arg : arg_texts) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 makes on
  // standard output does not inherit the flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return -1;
  }
  // A failed fork is not reported here: the -1 goes back to the caller and finish_setup records
  // the failure.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::umask(options.umask);
    // The group changes first, because a process that has given up root may no longer change it.
    // Status 126 means this step failed, 127 that execve did.
    if (options.uid && (::setgid(options.gid) != 0 || ::setuid(*options.uid) != 0)) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  *output = out[0];
  return pid;
}

SetupRun SetupCommandTest::finish_setup(pid_t pid, int output) {
  std::string text;
  char buffer[4096];
  // Reads to the end before waiting: a child that fills the pipe would block and never exit if
  // nobody emptied it.
  for (;;) {
    const ssize_t n = ::read(output, buffer, sizeof(buffer));
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(output);
  int status = 0;
  // The sign is tested first because waitpid(-1) would wait for any child.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "fork or waitpid failed";
    return {};
  }
  SetupRun run;
  run.lines = split_lines(text);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

SetupRun SetupCommandTest::run_setup(const std::string& responder, const SetupOptions& options) {
  int output = -1;
  const pid_t pid = start_setup(responder, options, &output);
  SetupRun run = finish_setup(pid, output);
  EXPECT_EQ(run.signal, 0);
  return run;
}

std::optional<std::string> SetupCommandTest::ip_setting() {
  const std::optional<store::Value> ip =
      store::query_one("SELECT value FROM configuration_string WHERE name = 'ip'");
  if (!ip) return std::nullopt;
  return std::get<std::string>(*ip);
}

std::vector<StoredPair> SetupCommandTest::stored_pairs() {
  std::vector<StoredPair> pairs;
  for (const store::Row& row :
       store::execute("SELECT privkey, pubkey FROM rsa ORDER BY id").fetch_all()) {
    pairs.push_back({std::get<std::string>(row.at(0)), std::get<std::string>(row.at(1))});
  }
  return pairs;
}

unsigned permissions(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  // Drops the file type and keeps the mode bits: 0100600 becomes 0600.
  return info.st_mode & 07777;
}

}  // namespace karvelt::testing
