/*
 * Tests public address discovery against loopback servers that answer, stay silent, reset or
 * close. The environment variable KARVELT_IP_RESPONDER carries the endpoint to the code under
 * test, and the fixture clears it after each test. Checks cover the returned address, the console
 * output and, in some tests, the request and the number of connections. Results fall into three
 * kinds: an address, a quiet fallback and a fallback with the failure line.
 */
#include "karvelt/util/public_ip.h"

#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/loopback_server.h"
#include "tests/support/node_dir.h"

namespace karvelt::util {
namespace {

using testing::Answer;
using testing::LoopbackServer;

// Compared as the whole output, so a second message or a missing line end fails the test.
constexpr std::string_view kFailureLine =
    "Could not connect to IP responder, please configure your public IP:PORT manually\n";
constexpr std::string_view kMarker = "VOSTRIM_IP_RESPONDER:";

std::string http_reply(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n" + std::string(body);
}

// The address goes in unchecked, so callers can also pass junk, blanks or control bytes to stand
// after the marker.
std::string marked(std::string_view address) {
  return http_reply(std::string(kMarker) + std::string(address));
}

// A reply whose Server header holds `bytes` and whose body names 203.0.113.7.
std::string with_server_header(std::string_view bytes) {
  return "HTTP/1.1 200 OK\r\nServer: " + std::string(bytes) + "\r\n\r\n" + std::string(kMarker) +
         "203.0.113.7";
}

// Every test points the discovery at a server of its own on 127.0.0.1.
class PublicIpTest : public testing::NodeDirTest {
 protected:
  // The variable belongs to the whole process, so an endpoint left set would reach whatever test
  // runs next.
  void TearDown() override {
    ::unsetenv("KARVELT_IP_RESPONDER");
    NodeDirTest::TearDown();
  }
  // The last argument of setenv replaces an earlier value, which a loop that asks several servers
  // in turn needs.
  std::string ask(const std::string& endpoint) {
    ::setenv("KARVELT_IP_RESPONDER", endpoint.c_str(), 1);
    return get_public_ip();
  }
};

TEST_F(PublicIpTest, ReplyOutcomes) {
  // Tells how the endpoint is made: a live server, a port that refuses, or text that is no valid
  // endpoint. The answer and reply fields matter only for kAnswers.
  enum class Responder { kAnswers, kRefuses, kMalformedEndpoint };
  struct Case {
    std::string_view what;
    Responder responder;
    Answer answer;
    std::string reply;
    std::string want;
    bool failure_line;
  };
  // A reply without exactly one marker in the part that is read falls back quietly; the 5000
  // filler bytes push the marker past 4096. A marker followed by anything but one address, or a
  // reply that isn't valid UTF-8, also prints the failure line. The NUL case passes its length, 11
  // + 1 + 4 = 16, or the string would end at the NUL.
  const Case cases[] = {
      {"refused connection", Responder::kRefuses, Answer::kReply, "", "127.0.0.1", true},
      {"port out of range", Responder::kMalformedEndpoint, Answer::kReply, "", "127.0.0.1", true},
      {"reset without data", Responder::kAnswers, Answer::kReset, "", "127.0.0.1", true},
      {"closed without data", Responder::kAnswers, Answer::kClose, "", "127.0.0.1", false},
      {"no marker", Responder::kAnswers, Answer::kReply, http_reply("203.0.113.7"), "127.0.0.1",
       false},
      {"marker twice", Responder::kAnswers, Answer::kReply,
       marked("203.0.113.7 VOSTRIM_IP_RESPONDER:198.51.100.1"), "127.0.0.1", false},
      {"headers and body in two writes", Responder::kAnswers, Answer::kReplyInTwoWrites,
       marked("203.0.113.7\n"), "203.0.113.7", false},
      {"marker beyond 4096 bytes", Responder::kAnswers, Answer::kReply,
       http_reply(std::string(5000, 'x')) + std::string(kMarker) + "203.0.113.7", "127.0.0.1",
       false},
      {"bare marker, no HTTP around it", Responder::kAnswers, Answer::kReply,
       "VOSTRIM_IP_RESPONDER:203.0.113.7", "203.0.113.7", false},
      {"blanks and line breaks around the address", Responder::kAnswers, Answer::kReply,
       marked("\r\n  203.0.113.7 \r\n"), "203.0.113.7", false},
      {"IPv6 literal", Responder::kAnswers, Answer::kReply, marked("2001:db8::7\n"), "2001:db8::7",
       false},
      // Bad bytes stand in a header, before a good address: only decoding can reject them.
      {"valid multi-byte UTF-8 up to U+10FFFF", Responder::kAnswers, Answer::kReply,
       with_server_header("\xC3\xBC \xE2\x9C\x93 \xEF\xBF\xBF \xF4\x8F\xBF\xBF"), "203.0.113.7",
       false},
      {"overlong encoding", Responder::kAnswers, Answer::kReply, with_server_header("\xC0\xAE"),
       "127.0.0.1", true},
      {"surrogate", Responder::kAnswers, Answer::kReply, with_server_header("\xED\xA0\x80"),
       "127.0.0.1", true},
      {"above U+10FFFF", Responder::kAnswers, Answer::kReply,
       with_server_header("\xF4\x90\x80\x80"), "127.0.0.1", true},
      {"lead byte without its continuation", Responder::kAnswers, Answer::kReply,
       with_server_header("\xC3("), "127.0.0.1", true},
      {"stray continuation byte", Responder::kAnswers, Answer::kReply, with_server_header("\x80"),
       "127.0.0.1", true},
      {"invalid lead byte", Responder::kAnswers, Answer::kReply,
       with_server_header("\xF8\x88\x80\x80\x80"), "127.0.0.1", true},
      // Without a marker the reply would be dropped silently; the cut sequence makes it a failure.
      {"sequence cut at the end", Responder::kAnswers, Answer::kReply,
       http_reply("no address\xE2\x82"), "127.0.0.1", true},
      {"junk after the marker", Responder::kAnswers, Answer::kReply, marked("<b>203.0.113.7</b>"),
       "127.0.0.1", true},
      {"nothing after the marker", Responder::kAnswers, Answer::kReply, marked(""), "127.0.0.1",
       true},
      {"several words", Responder::kAnswers, Answer::kReply, marked("203.0.113.7 198.51.100.1"),
       "127.0.0.1", true},
      {"control character", Responder::kAnswers, Answer::kReply, marked("203.0.113.7\x01"),
       "127.0.0.1", true},
      {"NUL inside the text", Responder::kAnswers, Answer::kReply,
       marked(std::string("203.0.113.7\0junk", 16)), "127.0.0.1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empty unless the case needs a server; declared inside the loop so that each server lives
    // through its own checks and is gone before the next case.
    std::optional<LoopbackServer> server;
    std::string endpoint;
    switch (c.responder) {
      case Responder::kAnswers:
        server.emplace(c.answer, c.reply);
        endpoint = server->endpoint();
        break;
      case Responder::kRefuses:
        endpoint = "127.0.0.1:" + std::to_string(testing::refused_port());
        break;
      case Responder::kMalformedEndpoint:
        // One past 65535, the highest port number.
        endpoint = "127.0.0.1:65536";
        break;
    }
    EXPECT_EQ(ask(endpoint), c.want);
    // A quiet case may follow a failing one, so this relies on take_output also clearing what it
    // returns.
    EXPECT_EQ(take_output(), c.failure_line ? kFailureLine : "");
    if (server) {
      // One connection also shows that a bad reply isn't followed by another try.
      EXPECT_EQ(server->connections(), 1);
    }
  }
}

TEST_F(PublicIpTest, SendsExactlyTheRequestWithTheConfiguredHost) {
  LoopbackServer server(marked("203.0.113.7"));
  // "localhost" rather than the numeric address, so the Host header is seen to
  // carry the configured name, not the address connected to.
  EXPECT_EQ(ask("localhost:" + std::to_string(server.port())), "203.0.113.7");
  // The whole request is compared, so the order of the headers and the closing blank line count
  // too.
  EXPECT_EQ(server.last_request(),
            "GET /ip_responder.php HTTP/1.1\r\nHost: localhost\r\nAccept: text/html\r\n\r\n");
  EXPECT_EQ(server.connections(), 1);
}

// A responder that keeps the connection open after its answer (HTTP/1.1's
// default) has answered when the limit passes.
TEST_F(PublicIpTest, ReplyOfAResponderThatKeepsTheConnectionCounts) {
  // No end of stream marks the reply as complete here, so the address has to come from what
  // arrived before the limit, without a failure line.
  LoopbackServer server(Answer::kReplyAndHold, marked("203.0.113.7\n"));
  EXPECT_EQ(ask(server.endpoint()), "203.0.113.7");
  EXPECT_EQ(take_output(), "");
}

TEST_F(PublicIpTest, DiscoveryTellsAnUnlearntAddressApart) {
  LoopbackServer no_marker(http_reply("203.0.113.7"));
  ::setenv("KARVELT_IP_RESPONDER", no_marker.endpoint().c_str(), 1);
  EXPECT_EQ(discover_public_ip(), std::nullopt);
  EXPECT_EQ(take_output(), "");
  ::setenv("KARVELT_IP_RESPONDER", ("127.0.0.1:" + std::to_string(testing::refused_port())).c_str(),
           1);
  EXPECT_EQ(discover_public_ip(), std::nullopt);
  EXPECT_EQ(take_output(), kFailureLine);
}

TEST_F(PublicIpTest, SilentResponderCostsTheReceiveLimit) {
  LoopbackServer server(Answer::kNeverAnswer);
  // The steady clock isn't moved by changes to the system time, which could otherwise spoil the
  // bounds.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(server.endpoint()), "127.0.0.1");
  const auto waited = std::chrono::steady_clock::now() - start;
  // Silence until the limit counts as a failure and is reported, unlike a connection closed
  // without data.
  EXPECT_EQ(take_output(), kFailureLine);
  // Bounds only: it waits for the responder, but not without end.
  EXPECT_GE(waited, std::chrono::seconds(4));
  EXPECT_LT(waited, std::chrono::seconds(30));
}

}  // namespace
}  // namespace karvelt::util
