/*
 * Starts programs as child processes and talks to them from a test: a command run to its end with
 * its output in two files, a server whose standard output comes through a pipe, and a plain TCP
 * client. The server's constructor reads up to the listening line, and later reads go on from the
 * same buffer. Timed waits fix a deadline first and then spend what is left of it, so many small
 * arrivals do not stretch the limit.
 */
#include "tests/support/serve_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace karvelt::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped to 0 because poll takes a negative timeout as no limit, while 0 makes it look once and
// return. Fractions are cut, so 1.9 ms left gives 1.
int milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

CommandRun run_command(const std::vector<std::string>& argv, const std::filesystem::path& work) {
  const std::filesystem::path out = work / "run.out";
  const std::filesystem::path err = work / "run.err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // This runs in the child only. _exit skips the exit handlers copied from the test process.
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) {
      ::_exit(127);
    }
    exec_or_exit(argv);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The files are read after the wait, when the command has written all it will. An end by signal
  // gives -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

// Taken by value: the pointers lead into this copy's own strings, which must stay in place until
// execv, and the list must end with a null pointer.
void exec_or_exit(std::vector<std::string> argv) {
  std::vector<char*> pointers;
  for (std::string& text : argv) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  ::execv(pointers[0], pointers.data());
  ::_exit(127);
}

ServeProcess::ServeProcess(const std::filesystem::path& binary, const std::filesystem::path& folder,
                           const std::vector<std::string>& listen, const std::string& ready) {
  std::vector<std::string> texts = {binary.string(), "--node", folder.string(), "serve"};
  texts.insert(texts.end(), listen.begin(), listen.end());
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    // A test killed by its time limit takes its listeners with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
    exec_or_exit(texts);
  }
  ::close(ends[1]);
  // This process's write end is closed by now; otherwise reads would not see the end of the output
  // after the child is gone.
  output_ = ends[0];
  start_ = lines_until("Listening on " + ready);
  if (!start_.empty()) port_ = start_.back().substr(start_.back().rfind(':') + 1);
}

ServeProcess::~ServeProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) ::close(output_);
}

std::optional<std::string> ServeProcess::line(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    // The buffer is searched before polling, as one read can bring several lines: after "a\nb\nc"
    // two calls return a and b at once, and c waits for its newline.
    if (const std::size_t end = buffered_.find('\n'); end != std::string::npos) {
      std::string text = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return text;
    }
    pollfd entry{output_, POLLIN, 0};
    if (::poll(&entry, 1, milliseconds_left(deadline)) <= 0) return std::nullopt;
    char bytes[4096];
    const ssize_t got = ::read(output_, bytes, sizeof(bytes));
    if (got <= 0) return std::nullopt;
    buffered_.append(bytes, static_cast<std::size_t>(got));
  }
}

std::vector<std::string> ServeProcess::lines_until(const std::string& part,
                                                   std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  std::vector<std::string> lines;
  // Each call gets only the time left from the common limit; with 0 left, lines already buffered
  // are still returned.
  while (std::optional<std::string> next =
             line(std::chrono::milliseconds(milliseconds_left(deadline)))) {
    lines.push_back(*next);
    if (next->find(part) != std::string::npos) return lines;
  }
  ADD_FAILURE() << "no line with [" << part << "] came";
  return lines;
}

std::optional<int> ServeProcess::stop(int signal, std::chrono::milliseconds limit) {
  ::kill(pid_, signal);
  const Clock::time_point deadline = Clock::now() + limit;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The child has been reaped and its number may be reused, so the destructor must not signal it.
  pid_ = -1;
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

RawClient::RawClient(const std::string& from, const std::string& port)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) throw std::runtime_error("socket");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
      ::connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) != 0) {
    ::close(fd_);
    throw std::runtime_error("connect from " + from);
  }
}

RawClient::RawClient(RawClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

void RawClient::send(const std::string& bytes) const {
  // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE that would end the
  // test process. A partial send counts as a failure too.
  if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("send");
  }
}

bool RawClient::closed_within(std::chrono::milliseconds limit) const {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, milliseconds_left(deadline)) <= 0) return false;
    char bytes[4096];
    const ssize_t got = ::recv(fd_, bytes, sizeof(bytes), 0);
    // 0 is an orderly close and -1 an error such as a reset. Data that arrives is dropped and the
    // wait goes on.
    if (got <= 0) return true;
  }
}

}  // namespace karvelt::testing
