/*
 * Builds a small network out of Linux network namespaces and worsens its links on request.
 * Construction makes one namespace for the bridge and one per host, then joins them with veth
 * pairs by running the system's own tools inside the right namespace. The namespaces are known
 * only by open descriptors, which the entering, the tools and the cleanup all share. Link changes
 * act either on the bridge's end of a host's pair or inside the host itself. Delays also need two
 * long-running helper processes per host, which are kept in a list and killed before the
 * namespaces are let go.
 */
#include "tests/support/test_network.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/support/serve_process.h"

namespace karvelt::testing {
namespace {

// The tools a test network needs, and where Debian puts them.
constexpr std::array<const char*, 5> kTools = {"ip", "tc", "nft", "vde_switch", "wirefilter"};
constexpr std::array<const char*, 4> kToolFolders = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

// Gives the first executable match in folder order, or an empty string when there is none, which
// unavailable() reports as a missing tool.
std::string tool(const std::string& name) {
  for (const char* folder : kToolFolders) {
    const std::string path = std::string(folder) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

int open_own_namespace() { return ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC); }

void enter_namespace(int ns) {
  if (::setns(ns, CLONE_NEWNET) != 0) {
    throw std::runtime_error(std::string("setns: ") + std::strerror(errno));
  }
}

}  // namespace

std::optional<std::string> TestNetwork::unavailable() {
  if (::geteuid() != 0) return "making network namespaces needs root";
  for (const char* name : kTools) {
    if (tool(name).empty()) {
      return std::string(name) + " is not installed (scripts/bootstrap.sh installs it)";
    }
  }
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "no /dev/net/tun for the delayed links";
  const int home = open_own_namespace();
  if (home < 0) return "no /proc/self/ns/net";
  // Tries the real operation, since root in a container may still be refused. Success moves this
  // thread into the new namespace, so it has to go back home.
  const bool made = ::unshare(CLONE_NEWNET) == 0;
  // Saved at once, because the calls that follow may overwrite errno before the message is built.
  const int error = errno;
  if (made) enter_namespace(home);
  ::close(home);
  if (!made) return std::string("no network namespace can be made: ") + std::strerror(error);
  return std::nullopt;
}

TestNetwork::TestNetwork(int hosts, const std::filesystem::path& work) : work_(work) {
  try {
    make(hosts);
  } catch (...) {
    // A constructor that throws gets no destructor call, so what was made so far is released here.
    release();
    throw;
  }
}

void TestNetwork::make(int hosts) {
  std::filesystem::create_directories(work_);
  home_ = open_own_namespace();
  if (home_ < 0) throw std::runtime_error("no /proc/self/ns/net");
  // Runs hosts + 1 times, as index 0 is the bridge's: 3 hosts need 4 namespaces, and host 3 is
  // found at index 3.
  for (int i = 0; i <= hosts; ++i) {
    if (::unshare(CLONE_NEWNET) != 0) {
      throw std::runtime_error(std::string("unshare: ") + std::strerror(errno));
    }
    namespaces_.push_back(open_own_namespace());
    // unshare has moved this thread, so it returns home once the new namespace is held by a
    // descriptor. Without that descriptor the namespace would vanish on leaving.
    enter_namespace(home_);
    if (namespaces_.back() < 0) throw std::runtime_error("no /proc/self/ns/net");
  }
  const std::string ip = tool("ip");
  run(0, {ip, "link", "add", "br0", "type", "bridge"});
  run(0, {ip, "link", "set", "br0", "up"});
  for (int host = 1; host <= hosts; ++host) {
    const std::string port = port_of(host);
    const auto index = static_cast<std::size_t>(host);
    // The pair is made in the bridge's namespace with its far end placed straight into the host's,
    // so every host can call its own end eth0 without a clash.
    run(0,
        {ip, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", path_of(index)});
    run(0, {ip, "link", "set", port, "master", "br0", "up"});
    run(index, {ip, "link", "set", "lo", "up"});
    run(index, {ip, "link", "set", "eth0", "up"});
    run(index, {ip, "addr", "add", ipv4(host) + "/24", "dev", "eth0"});
    // No duplicate address detection: the address is usable at once, not seconds later.
    run(index, {ip, "addr", "add", ipv6(host) + "/64", "dev", "eth0", "nodad"});
  }
}

void TestNetwork::release() {
  // Helpers go first, as a process running in a namespace keeps it alive even after its descriptor
  // is closed.
  for (const Helper& helper : helpers_) {
    ::close(helper.input);
    ::kill(helper.pid, SIGKILL);
    ::waitpid(helper.pid, nullptr, 0);
  }
  helpers_.clear();
  for (const int ns : namespaces_) ::close(ns);
  namespaces_.clear();
  if (home_ >= 0) ::close(home_);
  // With the lists emptied and this reset, a second call finds nothing to close.
  home_ = -1;
}

std::string TestNetwork::ipv4(int host) { return "10.46.0." + std::to_string(host); }
std::string TestNetwork::ipv6(int host) { return "fd46::" + std::to_string(host); }

TestNetwork::Inside::Inside(const TestNetwork& network, int host) : network_(network) {
  // The index is checked by at(), which throws before the thread has moved. Only the calling
  // thread changes namespace; children it forks inherit it.
  enter_namespace(network_.namespaces_.at(static_cast<std::size_t>(host)));
}

TestNetwork::Inside::~Inside() {
  // Back to where the test started; failing here would leave the rest of the test elsewhere.
  if (::setns(network_.home_, CLONE_NEWNET) != 0) std::abort();
}

void TestNetwork::delay(int host, int milliseconds) {
  // The host's port moves to a bridge of its own with one tap; the switch and the filter carry
  // frames between that tap and a second one on the main bridge, holding each back.
  const std::string ip = tool("ip");
  const std::string n = std::to_string(host);
  // Host 2 gets the bridge d2 and the taps ta2 and tb2. The names are fixed per host, so a second
  // delay for the same host fails at the first command and throws.
  const std::string bridge = "d" + n;
  const std::string inner = "ta" + n;
  const std::string outer = "tb" + n;
  run(0, {ip, "link", "add", bridge, "type", "bridge"});
  run(0, {ip, "link", "set", bridge, "up"});
  run(0, {ip, "link", "set", port_of(host), "nomaster"});
  run(0, {ip, "link", "set", port_of(host), "master", bridge});
  run(0, {ip, "tuntap", "add", inner, "mode", "tap"});
  run(0, {ip, "tuntap", "add", outer, "mode", "tap"});
  run(0, {ip, "link", "set", inner, "master", bridge, "up"});
  run(0, {ip, "link", "set", outer, "master", "br0", "up"});
  const std::filesystem::path socket = work_ / ("switch" + n);
  start_in_hub({tool("vde_switch"), "--hub", "--tap", inner, "--sock", socket.string()},
               "switch" + n + ".log");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The filter connects through this control socket, so it may start only once the switch has
  // created it. The wait is bounded in case the switch failed to start.
  while (!std::filesystem::exists(socket / "ctl")) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the switch of host " + n + " did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  start_in_hub({tool("wirefilter"), "-v", socket.string() + ":tap://" + outer, "-d",
                std::to_string(milliseconds)},
               "filter" + n + ".log");
}

void TestNetwork::lose(int host, int loss_percent) {
  const std::string p = std::to_string(loss_percent);
  // The random number runs from 0 to 99, so 10 drops the values 0 to 9, a tenth of the packets. A
  // request and its reply cross both chains and both get through in 0.9 * 0.9 = 81 of 100 cases.
  // Calling this again adds further rules to the earlier ones.
  run(static_cast<std::size_t>(host),
      {tool("nft"),
       "add table inet loss; "
       "add chain inet loss in { type filter hook input priority 0; policy accept; }; "
       "add chain inet loss out { type filter hook output priority 0; policy accept; }; "
       "add rule inet loss in numgen random mod 100 < " +
           p + " drop; add rule inet loss out numgen random mod 100 < " + p + " drop"});
}

void TestNetwork::limit_rate(int host, int kilobits) {
  // A queue discipline shapes what a device sends, and the bridge's end sends towards the host, so
  // the opposite direction keeps its speed. 800 kilobits let about 100 kilobytes pass per second.
  run(0, {tool("tc"), "qdisc", "add", "dev", port_of(host), "root", "tbf", "rate",
          std::to_string(kilobits) + "kbit", "burst", "16kb", "latency", "500ms"});
}

void TestNetwork::cut(int host) { run(0, {tool("ip"), "link", "set", port_of(host), "down"}); }
void TestNetwork::heal(int host) { run(0, {tool("ip"), "link", "set", port_of(host), "up"}); }

void TestNetwork::run(std::size_t ns, const std::vector<std::string>& argv) const {
  CommandRun result;
  {
    // The inner block brings the thread home before the result is looked at, so the error below is
    // thrown from the home namespace. Each command overwrites the output files of the one before.
    const Inside inside(*this, static_cast<int>(ns));
    result = run_command(argv, work_);
  }
  if (result.status != 0) {
    std::string line;
    for (const std::string& word : argv) line += word + " ";
    throw std::runtime_error(line + "failed: " + result.err);
  }
}

std::string TestNetwork::path_of(std::size_t ns) const {
  // Names this process by its number, as in /proc/1234/fd/7, because /proc/self would mean the
  // tool, and the descriptors are closed when the tool is executed.
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(namespaces_.at(ns));
}

std::string TestNetwork::port_of(int host) const { return "h" + std::to_string(host); }

void TestNetwork::start_in_hub(const std::vector<std::string>& argv, const std::string& log) {
  // Standard input is a pipe this process holds: the tools stop when it closes, as they do when
  // this process dies (and the death signal below ends them then too).
  int input[2];
  // Both ends close on exec, so no other program started later keeps the write end open. The copy
  // dup2 puts on standard input does not carry that flag and survives.
  if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string log_path = (work_ / log).string();
  const int hub = namespaces_.front();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int output = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child enters the bridge's namespace itself, so this process's thread stays where it is.
    // A failed step ends the child with 127 before the tool starts.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::setns(hub, CLONE_NEWNET) != 0 || output < 0 ||
        ::dup2(input[0], STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        ::dup2(output, STDERR_FILENO) < 0) {
      ::_exit(127);
    }
    exec_or_exit(argv);
  }
  ::close(input[0]);
  if (pid < 0) {
    ::close(input[1]);
    throw std::runtime_error("fork");
  }
  // Recorded only after a successful fork, so release() does not signal a process number of -1.
  helpers_.push_back({pid, input[1]});
}

}  // namespace karvelt::testing
