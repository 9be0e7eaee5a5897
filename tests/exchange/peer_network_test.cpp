// Conversations between two node folders over loopback TCP and TLS: the asking side is this
// process's node, the answering side a forked process serving a second folder through
// answer_node. What each side records and rates, what a wrong key or a dead address leaves, and
// what an observer of the wire sees.
#include "karvelt/exchange/peer_network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/exchange/answer_node.h"
#include "karvelt/exchange/held_copy.h"
#include "karvelt/publish/holding_proof.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/locator.h"
#include "karvelt/transport/listener.h"
#include "karvelt/transport/node_connection.h"
#include "karvelt/transport/tls_identity.h"
#include "karvelt/transport/transport_error.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/test_keys.h"

namespace karvelt::exchange {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr const char* kTheirBytes = "the other node's bytes, which no observer may read";
constexpr const char* kTheirItem = "their-telling-item-name";

transport::Limits short_limits() {
  return {milliseconds(5000), milliseconds(5000), milliseconds(20000)};
}

// The other node, in a forked child: its own folder, database, key and item, answering
// `connections` connections. Ends the child with 0 once each ended in order.
[[noreturn]] void serve_other_node(const transport::Listener& listener, const fs::path& folder,
                                   const testing::HexKeyFixture& key, int connections) {
  int status = 1;
  try {
    // Another address than the asking node's, which has the defaults.
    testing::make_other_node(folder, key, 46002, kTheirItem, kTheirBytes);
    const transport::TlsIdentity identity(crypto::get_rsa_keypair()->private_key.get());
    for (int i = 0; i < connections; ++i) {
      std::optional<transport::Incoming> incoming = listener.accept(milliseconds(20000));
      if (!incoming) throw Error("no connection came");
      const AnsweredNode answered = answer_node(std::move(*incoming), identity, short_limits());
      if (answered.failure) throw Error(*answered.failure);
      if (answered.peer_key != testing::test_key_pair(2048).pubkey) throw Error("another asker");
    }
    status = 0;
  } catch (const std::exception& e) {
    std::cerr << "the answering node: " << e.what() << "\n";
  }
  std::_Exit(status);
}

struct NodeRow {
  std::string ip;
  std::string port;
  std::int64_t tries = 0;
  std::int64_t fails = 0;
};

// The known nodes, in id order.
std::vector<NodeRow> nodes() {
  std::vector<NodeRow> rows;
  for (const store::Row& row :
       store::query_all("SELECT ip, port, connection_tries, connection_fails FROM node")) {
    rows.push_back({std::get<std::string>(row[0]), std::get<std::string>(row[1]),
                    std::get<std::int64_t>(row[2]), std::get<std::int64_t>(row[3])});
  }
  return rows;
}

class PeerNetworkTest : public testing::FreshNodeDatabaseTest {
 protected:
  void SetUp() override {
    FreshNodeDatabaseTest::SetUp();
    store::set_rsa_hex_keys(own_.privkey, own_.pubkey);
    testing::write_text("source", "the owner's precious bytes");
    ASSERT_TRUE(publish::insert_our_data("doc", "", "source", own_.pubkey));
    take_output();
  }

  // Forks the other node, answering `connections` connections on a fresh loopback port.
  void start_other(int connections) {
    listener_.emplace(transport::Listener::open("127.0.0.1", "0"));
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) serve_other_node(*listener_, dir() / "other node", other_, connections);
  }
  std::string port() const { return std::to_string(listener_->port()); }

  // True when the other node ended with 0.
  bool other_ended_well() {
    int status = 0;
    if (::waitpid(child_, &status, 0) != child_) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  const testing::HexKeyFixture own_ = testing::test_key_pair(2048);
  const testing::HexKeyFixture other_ = testing::test_key_pair(4096);
  std::optional<transport::Listener> listener_;
  pid_t child_ = -1;
};

// A first contact exchanges, a second dial with the key now pinned audits the copy placed there,
// a third takes it back after the item file was lost; the other node is recorded at the address
// it was reached at, with this node's address as it saw it, and every dial is rated a success.
TEST_F(PeerNetworkTest, ExchangeAuditAndRestoreRunBetweenTwoNodesOverTcpAndAreRecorded) {
  start_other(3);
  SwicharooResult result;
  const Hello theirs = converse_with_node(
      "127.0.0.1", port(), std::nullopt,
      [&](PeerSession& session) { result = session.swicharoo({}); }, short_limits());
  EXPECT_EQ(theirs.node.key, other_.pubkey);
  EXPECT_EQ(theirs.seen_ip, "127.0.0.1");
  EXPECT_EQ(result.outcome, SwicharooOutcome::kDone) << result.reason;
  EXPECT_EQ(result.theirs, kTheirItem);
  ASSERT_TRUE(held_copy_file(other_.pubkey, kTheirItem));

  const std::optional<store::HoldingChallenge> challenge = publish::take_holding_challenge("doc");
  ASSERT_TRUE(challenge);
  std::vector<std::optional<std::string>> answers;
  converse_with_node(
      "127.0.0.1", port(), other_.pubkey,
      [&](PeerSession& session) {
        session.ask({{"doc", *challenge}}, answers);
      },
      short_limits());
  ASSERT_EQ(answers.size(), 1U);
  const fs::path item_file = dir() / "data" / "local" / "doc.aes";
  EXPECT_EQ(answers[0], publish::answer_holding_challenge(item_file, challenge->nonce,
                                                          challenge->offset, challenge->length));

  const std::string published = testing::read_text(item_file);
  fs::remove(item_file);
  ReturnedCopy returned;
  ReturnedCopy unknown;
  converse_with_node(
      "127.0.0.1", port(), other_.pubkey,
      [&](PeerSession& session) {
        unknown = session.take_back("never placed", {});
        returned = session.take_back("doc", {});
      },
      short_limits());
  EXPECT_TRUE(other_ended_well());
  EXPECT_EQ(unknown.result, std::nullopt);
  EXPECT_EQ(unknown.reason, kNoCopyHeld);
  EXPECT_EQ(returned.result, RestoreResult::kRestored);
  EXPECT_EQ(testing::read_text(item_file), published);

  const std::vector<NodeRow> known = nodes();
  ASSERT_EQ(known.size(), 1U);
  EXPECT_EQ(known[0].ip, "127.0.0.1");
  EXPECT_EQ(known[0].port, port());  // where it answered, not the port it introduced
  EXPECT_EQ(known[0].tries, 3);
  EXPECT_EQ(known[0].fails, 0);
  const std::int64_t nodeid = store::get_nodeid(other_.pubkey);
  const std::string own_port = store::setting_text(*store::get_configuration_value("port"));
  EXPECT_TRUE(store::is_nodes_our_address_correct(nodeid, "127.0.0.1", own_port));
  EXPECT_EQ(store::get_all_fingers(store::get_link_dataid_by_name("doc")).size(), 1U);

  // The answering side recorded this node at the address it introduced, and its own as seen.
  store::set_module_path(dir() / "other node");
  const std::vector<NodeRow> theirs_known = nodes();
  ASSERT_EQ(theirs_known.size(), 1U);
  EXPECT_EQ(theirs_known[0].port, own_port);
  EXPECT_EQ(theirs_known[0].tries, 0);  // only dialled attempts are rated
  EXPECT_TRUE(
      store::is_nodes_our_address_correct(store::get_nodeid(own_.pubkey), "127.0.0.1", "46002"));
  store::set_module_path(dir());
}

// A known node whose address answers with another key, or does not answer at all, is rated a
// failure; nothing of the conversation ran.
TEST_F(PeerNetworkTest, AWrongKeyOrADeadAddressEndsTheDialAndIsRatedAFailure) {
  const crypto::RsaKeyPair pair = crypto::generate_rsa_keypair(2048);
  const testing::HexKeyFixture pinned{crypto::private_key_text(pair.private_key.get()),
                                      crypto::public_key_text(pair.public_key.get())};
  store::insert_node("127.0.0.1", "46009", pinned.pubkey);
  start_other(1);
  bool conversed = false;
  const auto talk = [&](PeerSession&) { conversed = true; };
  try {
    converse_with_node("127.0.0.1", port(), pinned.pubkey, talk, short_limits());
    ADD_FAILURE() << "no error";
  } catch (const transport::TransportError& e) {
    EXPECT_EQ(std::string(e.what()), "127.0.0.1:" + port() + " presented the key ending " +
                                         other_.pubkey.substr(other_.pubkey.size() - 20) +
                                         ", not the pinned key ending " +
                                         pinned.pubkey.substr(pinned.pubkey.size() - 20));
  }
  ::kill(child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);
  const std::string dead = port();
  listener_.reset();
  EXPECT_THROW(converse_with_node("127.0.0.1", dead, pinned.pubkey, talk, short_limits()),
               transport::TransportError);
  EXPECT_FALSE(conversed);
  const std::vector<NodeRow> known = nodes();
  ASSERT_EQ(known.size(), 1U);
  EXPECT_EQ(known[0].port, "46009");
  EXPECT_EQ(known[0].tries, 2);
  EXPECT_EQ(known[0].fails, 2);
}

// The own-address check: this node's key answering at its settings passes once it closes in
// order; one that says more than nothing fails, and so do missing settings.
TEST_F(PeerNetworkTest, TheOwnAddressCheckWantsThisNodesKeyAndAnOrderlyClose) {
  const transport::Listener listener = transport::Listener::open("127.0.0.1", "0");
  store::set_configuration_value("ip", std::string("127.0.0.1"));
  store::set_configuration_value("port", std::int64_t{listener.port()});
  const crypto::PkeyPtr identity = crypto::private_key_from_text(own_.privkey);
  for (const bool chatty : {false, true}) {
    SCOPED_TRACE(chatty);
    std::thread answering([&] {
      std::optional<transport::Incoming> incoming = listener.accept(milliseconds(10000));
      if (!incoming) return;
      try {
        transport::NodeConnection connection =
            transport::NodeConnection::answer(std::move(*incoming), identity.get(), short_limits());
        if (chatty) connection.append(Bytes{'x'});
        while (!connection.next().empty()) {
        }
        connection.finish();
      } catch (const std::exception&) {
        // the dialler gave up first: what it says is the test
      }
    });
    try {
      EXPECT_EQ(check_reachable(short_limits()), "127.0.0.1:" + std::to_string(listener.port()));
      EXPECT_FALSE(chatty);
    } catch (const PeerProtocolError& e) {
      EXPECT_TRUE(chatty);
      EXPECT_STREQ(e.what(), "the other side sent more than the conversation holds");
    }
    answering.join();
  }
  store::set_configuration_value("ip", std::string());
  try {
    check_reachable(short_limits());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "the node has no ip and port settings to be reached at");
  }
}

// A loopback relay between the dialler and the other node that keeps every byte it passes on.
class TappedRelay {
 public:
  explicit TappedRelay(std::uint16_t target) {
    listening_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listening_, 1), 0);
    socklen_t size = sizeof address;
    ::getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, target] { relay(target); });
  }
  ~TappedRelay() {
    if (thread_.joinable()) thread_.join();
    ::close(listening_);
  }
  std::string port() const { return std::to_string(port_); }
  // REQUIRES: the conversation ended.
  const std::string& seen() {
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  void relay(std::uint16_t target) {
    const int dialler = ::accept(listening_, nullptr, nullptr);
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(target);
    if (::connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    pollfd ends[2] = {{dialler, POLLIN, 0}, {other, POLLIN, 0}};
    char buffer[65536];
    for (int open = 2; open > 0 && ::poll(ends, 2, 20000) > 0;) {
      for (int i = 0; i < 2; ++i) {
        if (ends[i].fd < 0 || ends[i].revents == 0) continue;
        const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
        const int to = ends[1 - i].fd >= 0 ? ends[1 - i].fd : (i == 0 ? other : dialler);
        if (got <= 0) {
          ::shutdown(to, SHUT_WR);
          ends[i].fd = -1;
          --open;
          continue;
        }
        seen_.append(buffer, static_cast<std::size_t>(got));
        for (ssize_t sent = 0; sent < got;) sent += ::write(to, buffer + sent, got - sent);
      }
    }
    ::close(dialler);
    ::close(other);
  }

  int listening_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string seen_;
};

// An observer of the wire sees nothing of the conversation: no item name or item bytes, no key
// text, no frame of the exchange's format.
TEST_F(PeerNetworkTest, NothingOfAnExchangeIsReadableOnTheWire) {
  start_other(1);
  TappedRelay relay(listener_->port());
  SwicharooResult result;
  converse_with_node(
      "127.0.0.1", relay.port(), other_.pubkey,
      [&](PeerSession& session) { result = session.swicharoo({}); }, short_limits());
  EXPECT_TRUE(other_ended_well());
  ASSERT_EQ(result.outcome, SwicharooOutcome::kDone) << result.reason;
  const std::string& seen = relay.seen();
  EXPECT_GT(seen.size(), 2000U);
  const std::string hello_header("H\0\0", 3);
  const std::string own_key_part = own_.pubkey.substr(100, 32);
  const std::string other_key_part = other_.pubkey.substr(100, 32);
  for (const std::string& secret :
       {std::string(kTheirItem), std::string("doc\0"), std::string(kTheirBytes).substr(0, 16),
        own_key_part, other_key_part, hello_header, std::string("exchange identity proof")}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(seen.find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace karvelt::exchange
