// Two nodes' connection over loopback, the answering side on a thread: both sides learn the
// other's key from its certificate and share one channel binding, the exchange's conversation
// runs over it, and a peer that is not the node pinned, speaks no TLS 1.3, presents no usable
// key, stalls or cuts the connection is refused within the limits.
#include "karvelt/transport/node_connection.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/exchange/peer_identity.h"
#include "karvelt/exchange/peer_messages.h"
#include "karvelt/exchange/peer_session.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/transport/identity_certificate_internal.h"
#include "karvelt/transport/listener.h"
#include "karvelt/transport/tls_channel_internal.h"
#include "karvelt/transport/tls_context_internal.h"
#include "karvelt/transport/transport_error.h"
#include "karvelt/util/hex_internal.h"
#include "karvelt/util/socket_internal.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/node_dir.h"
#include "tests/support/test_keys.h"

namespace karvelt::transport {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Limits short enough for a test, long enough for a handshake under the sanitizers.
Limits short_limits() { return {milliseconds(3000), milliseconds(3000), milliseconds(60000)}; }

// The answering side on its own thread: it takes one connection, authenticates it with
// `identity` and hands it to `then`. What it threw, and how long it took from the connection's
// arrival, are kept for finish().
class Answerer {
 public:
  using Then = std::function<void(NodeConnection&)>;
  Answerer(const Listener& listener, EVP_PKEY* identity, const Limits& limits, Then then)
      : thread_([this, &listener, identity, limits, then = std::move(then)] {
          std::optional<Clock::time_point> arrived;
          try {
            std::optional<Incoming> incoming = listener.accept(milliseconds(10000));
            if (!incoming) throw Error("no connection came");
            arrived = Clock::now();
            NodeConnection connection =
                NodeConnection::answer(std::move(*incoming), identity, limits);
            then(connection);
          } catch (const std::exception& e) {
            failure_ = e.what();
          }
          if (arrived) took_ = std::chrono::duration_cast<milliseconds>(Clock::now() - *arrived);
        }) {}
  Answerer(const Answerer&) = delete;
  Answerer& operator=(const Answerer&) = delete;
  ~Answerer() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits for the thread: the message of what it threw, "" when it returned.
  std::string finish() {
    thread_.join();
    return failure_;
  }
  milliseconds took() const { return took_; }

 private:
  std::string failure_;
  milliseconds took_{0};
  std::thread thread_;
};

class NodeConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::HexKeyFixture answering = testing::test_key_pair(4096);
    const testing::HexKeyFixture dialling = testing::test_key_pair(2048);
    answering_key_ = answering.pubkey;
    dialling_key_ = dialling.pubkey;
    answering_ = crypto::private_key_from_text(answering.privkey);
    dialling_ = crypto::private_key_from_text(dialling.privkey);
  }

  std::string port() const { return std::to_string(listener_.port()); }
  std::string address() const { return "127.0.0.1:" + port(); }

  NodeConnection dial(const Limits& limits = short_limits()) {
    return NodeConnection::dial("127.0.0.1", port(), dialling_.get(), answering_key_, limits);
  }

  // A TCP connection to the listener that the test drives itself.
  util::internal::Socket raw_connection() const {
    std::optional<util::internal::Socket> socket = util::internal::Socket::connect(
        "127.0.0.1", port(), util::internal::Family::kIPv4, Clock::now() + milliseconds(5000));
    EXPECT_TRUE(socket);
    return std::move(*socket);
  }

  Listener listener_ = Listener::open("127.0.0.1", "0");
  std::string answering_key_;
  std::string dialling_key_;
  crypto::PkeyPtr answering_;
  crypto::PkeyPtr dialling_;
};

// Reads until the other side closes.
std::string read_all(NodeConnection& connection) {
  std::string text;
  for (auto piece = connection.next(); !piece.empty(); piece = connection.next()) {
    text.append(piece.begin(), piece.end());
  }
  return text;
}

TEST_F(NodeConnectionTest, BothSidesKnowEachOtherAndCarryBytesBothWays) {
  // Past one TLS record and an odd size, so that pieces and records do not line up.
  std::string message(100'003, 'x');
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 26);
  std::string answering_saw_key;
  Bytes answering_binding;
  Answerer answerer(listener_, answering_.get(), short_limits(), [&](NodeConnection& connection) {
    answering_saw_key = connection.peer_key();
    answering_binding = connection.binding();
    const std::string received = read_all(connection);
    connection.append(as_bytes(received));
    connection.finish();
  });
  NodeConnection connection = dial();
  connection.append(as_bytes(message));
  connection.finish();
  EXPECT_EQ(read_all(connection), message);
  ASSERT_EQ(answerer.finish(), "");

  EXPECT_EQ(connection.peer_key(), answering_key_);
  EXPECT_EQ(answering_saw_key, dialling_key_);
  EXPECT_EQ(connection.address(), address());
  EXPECT_EQ(connection.binding().size(), kBindingBytes);
  EXPECT_EQ(connection.binding(), answering_binding);
  EXPECT_NE(connection.binding(), Bytes(kBindingBytes, 0));
}

TEST_F(NodeConnectionTest, EachConnectionHasABindingOfItsOwn) {
  Bytes bindings[2];
  for (Bytes& binding : bindings) {
    Answerer answerer(listener_, answering_.get(), short_limits(), [](NodeConnection&) {});
    binding = dial().binding();
    ASSERT_EQ(answerer.finish(), "");
  }
  EXPECT_NE(bindings[0], bindings[1]);
}

class NodeConnectionSessionTest : public testing::FreshNodeDatabaseTest {};

// The asking side of the exchange, unchanged, over the connection: its proof and the answering
// side's are made over the binding each side took from its own end of the TLS session. The other
// side is played on a thread, so this runs on every system; the whole swicharoo between two
// node processes is transport_exchange_over_transport_test's.
TEST_F(NodeConnectionSessionTest, AnExchangeIntroductionRunsOverTheConnection) {
  const testing::HexKeyFixture own = testing::test_key_pair(2048);
  const testing::HexKeyFixture other = testing::test_key_pair(4096);
  store::set_rsa_hex_keys(own.privkey, own.pubkey);
  const crypto::PkeyPtr own_key = crypto::private_key_from_text(own.privkey);
  const crypto::PkeyPtr other_key = crypto::private_key_from_text(other.privkey);
  const exchange::PeerNode other_node{other.pubkey, "127.0.0.1", "46002"};
  const Listener listener = Listener::open("127.0.0.1", "0");

  Answerer answerer(listener, other_key.get(), short_limits(), [&](NodeConnection& connection) {
    exchange::FrameReader reader(connection);
    const exchange::Hello asker = exchange::decode<exchange::Hello>(
        exchange::expect_frame(reader, exchange::FrameKind::kHello).payload);
    const exchange::Hello answering{other_node, Bytes(exchange::kNonceBytes, 7),
                                    crypto::create_address_digest(other_key.get(), other_node.ip,
                                                                  other_node.port, other_node.key),
                                    ""};
    exchange::send_message(connection, answering);
    const exchange::ProofContext context{asker, answering, connection.binding()};
    const exchange::Proof proof = exchange::decode<exchange::Proof>(
        exchange::expect_frame(reader, exchange::FrameKind::kProof).payload);
    if (!exchange::proof_holds(exchange::PeerRole::kAsker, context, proof.signature)) {
      throw Error("the asker's proof does not hold over this side's binding");
    }
    exchange::send_message(
        connection,
        exchange::Proof{crypto::create_digest(
            exchange::proof_message(exchange::PeerRole::kAnswerer, context), other_key.get())});
    EXPECT_TRUE(read_all(connection).empty());
  });
  NodeConnection connection = NodeConnection::dial("127.0.0.1", std::to_string(listener.port()),
                                                   own_key.get(), other.pubkey, short_limits());
  exchange::PeerSession session(connection, connection,
                                {connection.binding(), connection.peer_key(), "127.0.0.1"});
  EXPECT_EQ(session.hello(), other_node);
  connection.finish();
  EXPECT_EQ(answerer.finish(), "");
}

TEST_F(NodeConnectionTest, AnotherKeyThanThePinnedOneEndsTheHandshake) {
  bool answered = false;
  Answerer answerer(listener_, answering_.get(), short_limits(),
                    [&answered](NodeConnection&) { answered = true; });
  try {
    NodeConnection::dial("127.0.0.1", port(), dialling_.get(), dialling_key_, short_limits());
    ADD_FAILURE() << "the dial went through";
  } catch (const TransportError& e) {
    EXPECT_EQ(std::string(e.what()),
              address() + " presented the key ending " + answering_key_.substr(1100 - 20) +
                  ", not the pinned key ending " + dialling_key_.substr(dialling_key_.size() - 20));
  }
  // The answering side never got a connection to speak over.
  EXPECT_NE(answerer.finish(), "");
  EXPECT_FALSE(answered);
}

TEST_F(NodeConnectionTest, ANodeThatListensNowhereCannotBeDialled) {
  const std::string closed = port();
  listener_ = Listener::open("127.0.0.1", "0");
  try {
    NodeConnection::dial("127.0.0.1", closed, dialling_.get(), std::nullopt, short_limits());
    ADD_FAILURE() << "the dial went through";
  } catch (const TransportError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot connect to 127.0.0.1:" + closed);
  }
}

// A dialler whose TLS the test sets up itself through `configure`, as another program might:
// its handshake, then a first read, fail.
void dial_as(util::internal::Socket socket, const std::string& address,
             const std::function<void(SSL_CTX*)>& configure) {
  const internal::SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
  ASSERT_TRUE(context);
  configure(context.get());
  internal::SslPtr ssl(SSL_new(context.get()));
  internal::TlsChannel channel(std::move(socket), std::move(ssl), address, short_limits(),
                               Clock::now());
  EXPECT_THROW(
      {
        channel.handshake(internal::Side::kDialler);
        // In TLS 1.3 the dialler learns that its certificate was refused on its first read.
        channel.read();
      },
      TransportError);
}

// The committed P-256 key of the test data.
crypto::PkeyPtr testing_ec_key() {
  const Bytes der = util::from_hex(testing::read_text(std::filesystem::path(KARVELT_TEST_DATA_DIR) /
                                                      "ec_p256_private_pkcs8.hex"));
  const unsigned char* next = der.data();
  crypto::PkeyPtr key(d2i_AutoPrivateKey(nullptr, &next, static_cast<long>(der.size())));
  EXPECT_TRUE(key);
  return key;
}

// Makes `context` present `certificate` with `key`.
void present(SSL_CTX* context, internal::X509Ptr certificate, EVP_PKEY* key) {
  ASSERT_EQ(SSL_CTX_use_certificate(context, certificate.get()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(context, key), 1);
}

constexpr const char* kNoIdentity =
    " did not present a self-signed certificate of an RSA key of at least 2048 bits";

bool starts_with(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What the answering side says of each peer it refuses, and that it refuses the ones that speak
// at once, the silent one at its handshake limit.
TEST_F(NodeConnectionTest, TheAnsweringSideRefusesWhatIsNotAnAuthenticatedTls13Peer) {
  const Limits limits{milliseconds(1500), milliseconds(3000), milliseconds(60000)};
  const crypto::RsaKeyPair short_key = crypto::generate_rsa_keypair(1024);
  struct Case {
    const char* name;
    std::function<void()> peer;
    std::string start;  // of the answering side's message, which names the peer's address
    std::string end;
    bool at_once;
  };
  const auto wait_for_close = [](const util::internal::Socket& socket) {
    socket.wait_for(util::internal::Wait::kReadable, Clock::now() + milliseconds(5000));
  };
  const Case cases[] = {
      {"plaintext",
       [&] {
         const util::internal::Socket socket = raw_connection();
         // An introduction frame as a node speaks it over a pipe, without TLS.
         ASSERT_EQ(socket.send_some(std::string_view("H\0\0\0\5hello", 10)).outcome,
                   util::internal::Transfer::Outcome::kMoved);
         wait_for_close(socket);
       },
       "the TLS connection with 127.0.0.1:", " failed: wrong version number", true},
      {"TLS 1.2 only",
       [&] {
         dial_as(raw_connection(), address(), [](SSL_CTX* context) {
           ASSERT_EQ(SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION), 1);
         });
       },
       "the TLS connection with 127.0.0.1:", " failed: unsupported protocol", true},
      {"a key of 1024 bits",
       [&] {
         dial_as(raw_connection(), address(), [&short_key](SSL_CTX* context) {
           // Below what OpenSSL's defaults let a side present at all.
           SSL_CTX_set_security_level(context, 0);
           present(context, internal::identity_certificate(short_key.private_key.get()),
                   short_key.private_key.get());
         });
       },
       "127.0.0.1:", kNoIdentity, true},
      {"an elliptic-curve key",
       [&] {
         dial_as(raw_connection(), address(), [](SSL_CTX* context) {
           const crypto::PkeyPtr key = testing_ec_key();
           present(context, internal::identity_certificate(key.get()), key.get());
         });
       },
       "127.0.0.1:", kNoIdentity, true},
      {"a certificate another key signed",
       [&] {
         dial_as(raw_connection(), address(), [this](SSL_CTX* context) {
           internal::X509Ptr certificate = internal::identity_certificate(dialling_.get());
           ASSERT_GT(X509_sign(certificate.get(), answering_.get(), EVP_sha256()), 0);
           present(context, std::move(certificate), dialling_.get());
         });
       },
       "127.0.0.1:", kNoIdentity, true},
      {"a chain of two",
       [&] {
         dial_as(raw_connection(), address(), [this](SSL_CTX* context) {
           present(context, internal::identity_certificate(dialling_.get()), dialling_.get());
           const internal::X509Ptr issuer = internal::identity_certificate(answering_.get());
           ASSERT_EQ(SSL_CTX_add1_chain_cert(context, issuer.get()), 1);
         });
       },
       "127.0.0.1:", kNoIdentity, true},
      {"silent", [&] { wait_for_close(raw_connection()); },
       "127.0.0.1:", " did not complete the TLS handshake within 1500 ms", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool answered = false;
    Answerer answerer(listener_, answering_.get(), limits,
                      [&answered](NodeConnection&) { answered = true; });
    c.peer();
    const std::string refusal = answerer.finish();
    EXPECT_FALSE(answered);
    EXPECT_TRUE(starts_with(refusal, c.start)) << refusal;
    EXPECT_TRUE(ends_with(refusal, c.end)) << refusal;
    if (c.at_once) {
      EXPECT_LT(answerer.took(), limits.handshake) << refusal;
    } else {
      EXPECT_GE(answerer.took(), limits.handshake - milliseconds(50));
      EXPECT_LT(answerer.took(), limits.handshake + milliseconds(1000));
    }
  }
}

// The dialler drops an answering side that stops sending, stops reading, trickles or floods bytes
// past the conversation's limit or goes away without closing, within the limit that applies.
TEST_F(NodeConnectionTest, TheDiallerDropsAPeerThatStallsTricklesOrVanishes) {
  const Limits limits{milliseconds(3000), milliseconds(400), milliseconds(1500)};
  const Bytes flood(32 << 20, 0x5a);
  struct Case {
    const char* name;
    Answerer::Then answering;
    std::function<void(NodeConnection&)> dialling;
    std::string message;  // after the address
    milliseconds after;   // at the soonest
  };
  const auto hold = [](NodeConnection&) { std::this_thread::sleep_for(milliseconds(1000)); };
  const auto read_on = [](NodeConnection& connection) {
    while (!connection.next().empty()) {
    }
  };
  const Case cases[] = {
      {"sends nothing", hold, read_on, "the connection to {} moved nothing for 400 ms",
       milliseconds(400)},
      {"reads nothing", hold, [&flood](NodeConnection& connection) { connection.append(flood); },
       "the connection to {} moved nothing for 400 ms", milliseconds(400)},
      {"trickles",
       [](NodeConnection& connection) {
         const std::uint8_t byte = 1;
         for (int i = 0; i < 100; ++i) {
           connection.append(std::span(&byte, 1));
           std::this_thread::sleep_for(milliseconds(100));
         }
       },
       read_on, "the conversation with {} ran past its limit of 1500 ms", milliseconds(1500)},
      // Bytes that never stop coming do not hold the conversation past its limit either.
      {"floods",
       [](NodeConnection& connection) {
         const Bytes piece(1 << 20, 0x33);
         for (const Clock::time_point end = Clock::now() + milliseconds(4000);
              Clock::now() < end;) {
           connection.append(piece);
         }
       },
       read_on, "the conversation with {} ran past its limit of 1500 ms", milliseconds(1500)},
      {"goes away", [](NodeConnection&) {}, read_on, "the connection to {} was cut",
       milliseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answerer answerer(listener_, answering_.get(), limits, c.answering);
    const Clock::time_point start = Clock::now();
    std::string message = c.message;
    message.replace(message.find("{}"), 2, address());
    try {
      NodeConnection connection = dial(limits);
      c.dialling(connection);
      ADD_FAILURE() << "the peer was not dropped";
    } catch (const TransportError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    const milliseconds took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_GE(took, c.after - milliseconds(50));
    EXPECT_LT(took, c.after + milliseconds(1500));
    // The answering side's own failure (the trickle cut, the hold ended) is not this case's.
    answerer.finish();
  }
}

// What the other side sent before its connection was cut is read before the cut is told, even
// when both are already there when the reader looks.
TEST_F(NodeConnectionTest, BytesSentBeforeACutAreReadFirst) {
  const Bytes sent(100, 0x42);
  Answerer answerer(listener_, answering_.get(), short_limits(),
                    [&sent](NodeConnection& connection) { connection.append(sent); });
  NodeConnection connection = dial();
  answerer.finish();
  std::this_thread::sleep_for(milliseconds(200));
  const std::span<const std::uint8_t> got = connection.next();
  EXPECT_EQ(Bytes(got.begin(), got.end()), sent);
  EXPECT_THROW(connection.next(), TransportError);
}

TEST(NodeConnectionIPv6Test, DialsAndAnswersOverIPv6Loopback) {
  std::optional<Listener> listener;
  try {
    listener = Listener::open("::1", "0");
  } catch (const std::system_error& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  const testing::HexKeyFixture answering = testing::test_key_pair(2048);
  const crypto::PkeyPtr answering_key = crypto::private_key_from_text(answering.privkey);
  const crypto::PkeyPtr dialling_key =
      crypto::private_key_from_text(testing::test_key_pair(4096).privkey);
  std::string seen_from;
  Answerer answerer(*listener, answering_key.get(), short_limits(),
                    [&seen_from](NodeConnection& connection) {
                      seen_from = connection.address();
                      connection.append(as_bytes(std::string_view("over IPv6")));
                      connection.finish();
                    });
  const std::string port = std::to_string(listener->port());
  NodeConnection connection =
      NodeConnection::dial("::1", port, dialling_key.get(), answering.pubkey, short_limits());
  EXPECT_EQ(read_all(connection), "over IPv6");
  EXPECT_EQ(answerer.finish(), "");
  EXPECT_EQ(connection.address(), "[::1]:" + port);
  EXPECT_TRUE(starts_with(seen_from, "[::1]:")) << seen_from;
}

}  // namespace
}  // namespace karvelt::transport
