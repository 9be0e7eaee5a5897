// Test support: a network of test hosts for whole-command tests, each host a network namespace
// of its own with one IPv4 and one IPv6 address on a bridge that lives in one more namespace.
// Every namespace is held only by this process's descriptors and the processes started in it,
// so nothing is named or left on the machine: when the object goes, or the test process dies,
// the namespaces go with their links, bridges and rules. Linux only, as root.
#ifndef KARVELT_TESTS_SUPPORT_TEST_NETWORK_H_
#define KARVELT_TESTS_SUPPORT_TEST_NETWORK_H_

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace karvelt::testing {

class TestNetwork {
 public:
  // Why no test network can be made here (not root, no namespaces, a tool missing), or nullopt.
  static std::optional<std::string> unavailable();

  // Hosts 1 to `hosts`, each at ipv4(host) and ipv6(host), all on one bridge; `work` holds the
  // tools' output and the delayed links' sockets. Throws std::runtime_error naming the step
  // that failed.
  TestNetwork(int hosts, const std::filesystem::path& work);
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;
  // Kills the processes that delay links and lets the namespaces go.
  ~TestNetwork() { release(); }

  static std::string ipv4(int host);
  static std::string ipv6(int host);

  // While an Inside lives, this thread is in the host's namespace: what it starts runs there.
  class Inside {
   public:
    Inside(const TestNetwork& network, int host);
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    ~Inside();

   private:
    const TestNetwork& network_;
  };

  // The host's link holds every frame back by `milliseconds`, in each direction.
  void delay(int host, int milliseconds);
  // The host drops `loss_percent` of the packets it sends and of those it receives, at random.
  void lose(int host, int loss_percent);
  // Frames to the host pass at most `kilobits` per second.
  void limit_rate(int host, int kilobits);
  // The host's link to the bridge goes down, and up again.
  void cut(int host);
  void heal(int host);

 private:
  // Runs `argv` in namespace `ns` (an index into namespaces_); throws on a non-zero status.
  void run(std::size_t ns, const std::vector<std::string>& argv) const;
  // The path by which a tool reaches namespace `ns` through this process's descriptor.
  std::string path_of(std::size_t ns) const;
  std::string port_of(int host) const;
  void start_in_hub(const std::vector<std::string>& argv, const std::string& log);
  void make(int hosts);
  void release();

  std::filesystem::path work_;
  int home_ = -1;
  // [0] is the bridge's, [host] the host's.
  std::vector<int> namespaces_;
  // Processes that delay links, each with the write end of the pipe that is its standard input.
  struct Helper {
    pid_t pid;
    int input;
  };
  std::vector<Helper> helpers_;
};

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_SUPPORT_TEST_NETWORK_H_
