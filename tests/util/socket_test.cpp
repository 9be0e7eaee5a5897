// The TCP calls of the platform layer on loopback: connecting to literals and names within a
// deadline, listening on a port the system picks, accepting with the peer's address.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "karvelt/util/socket_internal.h"

namespace karvelt::util::internal {
namespace {

using std::chrono::milliseconds;

Clock::time_point in(milliseconds time) { return Clock::now() + time; }

// A listener on `ip`, or nullopt (with the reason printed) where the system has no such address.
std::optional<Listener> listen_on(const std::string& ip) {
  try {
    return Listener::open(ip, "0");
  } catch (const std::system_error& e) {
    std::cout << "no listener on " << ip << ": " << e.what() << "\n";
    return std::nullopt;
  }
}

// Sends `text` on `from` and reads it back on `to`.
std::string carry(const Socket& from, const Socket& to, const std::string& text) {
  EXPECT_TRUE(from.wait_for(Wait::kWritable, in(milliseconds(2000))));
  const Transfer sent = from.send_some(text);
  EXPECT_EQ(sent.outcome, Transfer::Outcome::kMoved);
  std::string buffer(64, '\0');
  EXPECT_TRUE(to.wait_for(Wait::kReadable, in(milliseconds(2000))));
  const Transfer received = to.receive_some(buffer);
  EXPECT_EQ(received.outcome, Transfer::Outcome::kMoved);
  return buffer.substr(0, received.bytes);
}

TEST(SocketTest, ConnectsToLiteralsAndNamesAndAcceptsWithThePeersAddress) {
  struct Case {
    const char* listen;
    const char* dial;
    Family family;
  };
  // "localhost" may resolve to ::1 before 127.0.0.1: the refused first address leaves the
  // attempt time for the next.
  const Case cases[] = {{"127.0.0.1", "127.0.0.1", Family::kIPv4},
                        {"127.0.0.1", "localhost", Family::kAny},
                        {"::1", "::1", Family::kAny}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dial);
    const std::optional<Listener> listener = listen_on(c.listen);
    if (!listener) continue;
    const Endpoint local = listener->local();
    EXPECT_EQ(local.ip, c.listen);
    ASSERT_NE(local.port, 0);
    const std::optional<Socket> dialled =
        Socket::connect(c.dial, std::to_string(local.port), c.family, in(milliseconds(5000)));
    ASSERT_TRUE(dialled);
    std::optional<Accepted> accepted = listener->accept(in(milliseconds(5000)));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->peer.ip, c.listen);
    EXPECT_NE(accepted->peer.port, 0);
    EXPECT_NE(accepted->peer.port, local.port);
    EXPECT_EQ(carry(*dialled, accepted->socket, "ping"), "ping");
    EXPECT_EQ(carry(accepted->socket, *dialled, "pong"), "pong");
  }
}

TEST(SocketTest, AnIPv6LiteralIsNotReachedAsIPv4) {
  const std::optional<Listener> listener = listen_on("::1");
  if (!listener) GTEST_SKIP() << "::1 is not available";
  EXPECT_FALSE(Socket::connect("::1", std::to_string(listener->local().port), Family::kIPv4,
                               in(milliseconds(2000))));
}

TEST(SocketTest, NothingComesWithinTheDeadline) {
  const Listener listener = Listener::open("127.0.0.1", "0");
  const auto start = Clock::now();
  EXPECT_FALSE(listener.accept(in(milliseconds(200))));
  EXPECT_GE(Clock::now() - start, milliseconds(190));

  const std::string port = std::to_string(listener.local().port);
  std::optional<Socket> dialled =
      Socket::connect("127.0.0.1", port, Family::kIPv4, in(milliseconds(2000)));
  ASSERT_TRUE(dialled);
  std::optional<Accepted> accepted = listener.accept(in(milliseconds(2000)));
  ASSERT_TRUE(accepted);
  EXPECT_FALSE(accepted->socket.wait_for(Wait::kReadable, in(milliseconds(100))));
}

TEST(SocketTest, ARefusedConnectionAndAPortInUseFail) {
  std::string port;
  {
    const Listener listener = Listener::open("127.0.0.1", "0");
    port = std::to_string(listener.local().port);
    try {
      Listener::open("127.0.0.1", port);
      ADD_FAILURE() << "a second listener took the port";
    } catch (const std::system_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("bind 127.0.0.1 port " + port + ": ", 0), 0u)
          << e.what();
    }
  }
  const auto start = Clock::now();
  EXPECT_FALSE(Socket::connect("127.0.0.1", port, Family::kIPv4, in(milliseconds(5000))));
  EXPECT_LT(Clock::now() - start, milliseconds(4000));
  EXPECT_THROW(Listener::open("not an address", "0"), std::system_error);
}

}  // namespace
}  // namespace karvelt::util::internal
