// Test helper: a scripted TCP responder on 127.0.0.1, so that no test reaches
// a host on the network.
#ifndef KARVELT_TESTS_SUPPORT_LOOPBACK_SERVER_H_
#define KARVELT_TESTS_SUPPORT_LOOPBACK_SERVER_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace karvelt::testing {

// What the server does with each connection once it has read the request.
enum class Answer {
  kReply,             // sends the scripted bytes in one send, then closes
  kReplyInTwoWrites,  // sends up to the end of the headers, pauses, sends the rest, closes
  kReplyAndHold,      // sends the scripted bytes, then keeps the connection open
  kClose,             // closes without sending anything
  kReset,             // aborts the connection (RST) without sending anything
  kNeverAnswer,       // keeps the connection open and silent until the server goes
};

// Listens on an ephemeral port of 127.0.0.1 from construction on and serves
// any number of connections one after the other on its own thread. A request
// is read up to its empty line (CR LF CR LF), or for at most one second.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string reply) : LoopbackServer(Answer::kReply, std::move(reply)) {}
  explicit LoopbackServer(Answer answer, std::string reply = {});
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  // Stops the thread and closes every connection it still holds.
  ~LoopbackServer();

  // "127.0.0.1:<port>", the form KARVELT_IP_RESPONDER takes.
  std::string endpoint() const;
  std::uint16_t port() const { return port_; }
  // The bytes of the last request received; empty before the first one.
  std::string last_request() const;
  // How many connections were accepted so far.
  int connections() const;

 private:
  void serve();
  void handle(int fd);

  const Answer answer_;
  const std::string reply_;
  int listen_fd_ = -1;
  int wake_read_ = -1;  // the destructor writes to wake_write_ to stop serve()
  int wake_write_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::string last_request_;
  int connections_ = 0;
  std::vector<int> held_;  // kNeverAnswer connections, owned by the thread
  std::thread thread_;
};

// A port of 127.0.0.1 on which nothing listens: it was bound and released, so
// a connection to it is refused.
std::uint16_t refused_port();

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_SUPPORT_LOOPBACK_SERVER_H_
