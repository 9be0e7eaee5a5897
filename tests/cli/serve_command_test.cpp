// `karvelt serve` as a process on loopback: a real exchange completes beside idle, silent, broken
// and hostile clients, connections past a bound are closed at once, and a stop exits 0 promptly
// leaving the node folder consistent.
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/exchange/held_copy.h"
#include "karvelt/exchange/offer.h"
#include "karvelt/exchange/peer_copy.h"
#include "karvelt/exchange/peer_messages.h"
#include "karvelt/exchange/peer_session.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/locator.h"
#include "karvelt/transport/listener.h"
#include "karvelt/transport/node_connection.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/serve_process.h"
#include "tests/support/test_keys.h"

namespace karvelt {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::RawClient;
using testing::ServeProcess;

// The node of this process asks; the node served is a second folder beside it.
class ServeCommandTest : public testing::FreshNodeDatabaseTest {
 protected:
  void SetUp() override {
    FreshNodeDatabaseTest::SetUp();
    asker_ = testing::test_key_pair(2048);
    store::set_rsa_hex_keys(asker_.privkey, asker_.pubkey);
    store::set_configuration_value("port", std::int64_t{46001});
    testing::write_text("source", "the asker's bytes");
    ASSERT_TRUE(publish::insert_our_data("doc", "", "source", asker_.pubkey));
    server_key_ = testing::test_key_pair(4096);
    server_ = dir() / "server";
    fs::create_directory(server_);
    on_server([&] {
      store::create_software_database();
      store::set_rsa_hex_keys(server_key_.privkey, server_key_.pubkey);
      store::set_configuration_value("port", std::int64_t{46002});
      testing::write_text(server_ / "their source", std::string(3 << 20, 't'));
      ASSERT_TRUE(publish::insert_our_data("theirs", "", "their source", server_key_.pubkey));
    });
    take_output();
  }

  template <typename Work>
  void on_server(Work work) {
    store::set_module_path(server_);
    fs::current_path(server_);
    work();
    store::set_module_path(dir());
    fs::current_path(dir());
  }

  void set_server(const std::string& name, std::int64_t value) {
    on_server([&] { store::set_configuration_value(name, value); });
  }

  std::unique_ptr<ServeProcess> serve() {
    auto process = std::make_unique<ServeProcess>(KARVELT_CLI_BINARY, server_);
    EXPECT_FALSE(process->port().empty());
    return process;
  }

  transport::NodeConnection dial(const ServeProcess& process) const {
    const crypto::PkeyPtr identity = crypto::private_key_from_text(asker_.privkey);
    return transport::NodeConnection::dial("127.0.0.1", process.port(), identity.get(),
                                           server_key_.pubkey);
  }

  // One whole swicharoo with the node served.
  exchange::SwicharooResult exchange_with(const ServeProcess& process) const {
    transport::NodeConnection connection = dial(process);
    exchange::PeerSession session(
        connection, connection,
        exchange::PeerChannel{connection.binding(), connection.peer_key(), "127.0.0.1"});
    session.hello();
    exchange::SwicharooResult result = session.swicharoo({});
    connection.finish();
    return result;
  }

  // The line `karvelt serve` prints for the asker's conversation.
  std::string asker_line_part() const {
    return "(key ending " + asker_.pubkey.substr(asker_.pubkey.size() - 20) + "): ";
  }

  testing::HexKeyFixture asker_;
  testing::HexKeyFixture server_key_;
  fs::path server_;
};

// The threads and the peak resident memory of process `pid`, from /proc.
struct ProcessUse {
  int threads = 0;
  std::int64_t peak_kib = 0;
};

ProcessUse process_use(pid_t pid) {
  ProcessUse use;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string key; status >> key;) {
    if (key == "Threads:") status >> use.threads;
    if (key == "VmHWM:") status >> use.peak_kib;
  }
  return use;
}

// With the bounds raised every idle connection holds a thread of its own; with the defaults
// (idle connections from ten addresses) most are closed at accept. Either way the real exchange
// is answered. Each case prints the listener's peak resident memory.
TEST_F(ServeCommandTest, ARealExchangeCompletesBesideAThousandIdleConnections) {
  constexpr int kIdle = 1000;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  struct Case {
    std::string what;
    bool raised;
    int addresses;
    int admitted;
  };
  const int defaults =
      static_cast<int>(store::find_node_setting("max_conversations_per_ip")->integer_default);
  for (const Case& test : {Case{"bounds raised", true, 1, kIdle},
                           Case{"the default bounds", false, 10, 10 * defaults}}) {
    SCOPED_TRACE(test.what);
    if (test.raised) {
      set_server("max_conversations", kIdle + 10);
      set_server("max_conversations_per_ip", kIdle + 10);
    }
    const std::unique_ptr<ServeProcess> process = serve();
    std::vector<RawClient> idle;
    idle.reserve(kIdle);
    for (int i = 0; i < kIdle; ++i) {
      const int address = 2 + i % test.addresses;
      idle.emplace_back("127.0.0." + std::to_string(test.raised ? 1 : address), process->port());
    }
    // Each idle connection admitted waits in its handshake on a thread of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (process_use(process->pid()).threads < test.admitted &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_GE(process_use(process->pid()).threads, test.admitted);
    const int refused = kIdle - test.admitted;
    if (refused > 0) {
      EXPECT_EQ(process->lines_until(" refused at once: ").size(), 1U);
    }

    const exchange::SwicharooResult result = exchange_with(*process);
    EXPECT_EQ(result.outcome, exchange::SwicharooOutcome::kDone) << result.reason;
    std::vector<std::string> lines = process->lines_until(asker_line_part());
    EXPECT_NE(lines.back().find("1 swicharoo, 0 challenges answered, "), std::string::npos)
        << lines.back();
    std::cout << test.what << ": peak resident memory with " << kIdle << " idle connections, "
              << test.admitted << " admitted: " << process_use(process->pid()).peak_kib << " KiB\n";
    // The next case's listener has the defaults again, and both items need a finger again.
    on_server([] {
      store::update("DELETE FROM configuration_int WHERE name LIKE 'max_conv%'");
      store::update("DELETE FROM finger");
    });
    store::update("DELETE FROM finger");
  }
}

// The line of a conversation counts each kind of request served: a copy asked back counts once
// it was sent whole, a copy not held is refused and not counted.
TEST_F(ServeCommandTest, TheConversationLineCountsCopiesHandedBack) {
  const std::unique_ptr<ServeProcess> process = serve();
  transport::NodeConnection connection = dial(*process);
  exchange::PeerSession session(
      connection, connection,
      exchange::PeerChannel{connection.binding(), connection.peer_key(), "127.0.0.1"});
  session.hello();
  const exchange::SwicharooResult swicharoo = session.swicharoo({});
  ASSERT_EQ(swicharoo.outcome, exchange::SwicharooOutcome::kDone) << swicharoo.reason;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(session.take_back("doc", {}).reason, "");
  EXPECT_NE(session.take_back("not held", {}).reason, "");
  connection.finish();
  const std::string line = process->lines_until(asker_line_part()).back();
  EXPECT_NE(line.find(": 1 swicharoo, 0 challenges answered, 2 copies handed back, "),
            std::string::npos)
      << line;
}

// A ClientHello of TLS 1.2 and nothing newer, on `client`'s connection; true when the
// handshake failed.
bool tls12_handshake_fails(const RawClient& client) {
  using CtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
  using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;
  const CtxPtr context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
  const SslPtr ssl(SSL_new(context.get()), SSL_free);
  SSL_set_fd(ssl.get(), client.fd());
  return SSL_connect(ssl.get()) != 1;
}

TEST_F(ServeCommandTest, BrokenAndHostileClientsAreDroppedWhileARealExchangeCompletes) {
  set_server("handshake_limit_ms", 1500);
  set_server("read_wait_limit_ms", 1500);
  set_server("max_conversations_per_ip", 10);
  const std::unique_ptr<ServeProcess> process = serve();

  RawClient stalled("127.0.0.2", process->port());
  stalled.send(std::string("\x16\x03\x01\x02\x00\x01", 6));  // a ClientHello that never ends
  RawClient plaintext("127.0.0.3", process->port());
  plaintext.send("GET / HTTP/1.0\r\n\r\n");
  const RawClient old_tls("127.0.0.4", process->port());
  EXPECT_TRUE(tls12_handshake_fails(old_tls));

  // Authenticated peers: one silent after its handshake, one announcing a frame over its size
  // limit, one flooding the largest frames the codec takes, outside of any copy.
  const transport::NodeConnection silent = dial(*process);
  transport::NodeConnection oversized = dial(*process);
  oversized.append(Bytes{'H', 0x7f, 0xff, 0xff, 0xff});
  std::thread flood([&] {
    transport::NodeConnection flooding = dial(*process);
    const Bytes piece(exchange::kMaxDataPayload, 0x55);
    try {
      for (;;) exchange::write_frame(flooding, exchange::FrameKind::kData, piece);
    } catch (const Error&) {
      // dropped: what this peer should see
    }
  });
  const exchange::SwicharooResult result = exchange_with(*process);
  EXPECT_EQ(result.outcome, exchange::SwicharooOutcome::kDone) << result.reason;
  flood.join();

  std::string all;
  const std::string asker_line = asker_line_part();
  for (const std::string& part : std::vector<std::string>{
           "did not complete the TLS handshake within 1500 ms", "failed: http request",
           "unsupported protocol", "the other side sent a message over its size limit",
           "the other side did not introduce itself", "moved nothing for 1500 ms", asker_line}) {
    SCOPED_TRACE(part);
    while (all.find(part) == std::string::npos) {
      const std::optional<std::string> line = process->line();
      ASSERT_TRUE(line) << all;
      all += *line + "\n";
    }
  }
  EXPECT_TRUE(stalled.closed_within(milliseconds(100)));
  EXPECT_TRUE(plaintext.closed_within(milliseconds(100)));
}

TEST_F(ServeCommandTest, ConnectionsPastABoundAreClosedAtOnceWithoutAHandshake) {
  set_server("max_conversations", 2);
  set_server("max_conversations_per_ip", 1);
  const std::unique_ptr<ServeProcess> process = serve();
  const milliseconds soon(2000);
  std::optional<RawClient> first(std::in_place, "127.0.0.1", process->port());
  const RawClient again("127.0.0.1", process->port());
  EXPECT_TRUE(again.closed_within(soon));
  EXPECT_NE(process->line()->find(" refused at once: max_conversations_per_ip (1) reached for "
                                  "127.0.0.1"),
            std::string::npos);
  // Refusals are shown a second apart at most.
  std::this_thread::sleep_for(milliseconds(1100));
  const RawClient other("127.0.0.2", process->port());
  const RawClient third("127.0.0.3", process->port());
  EXPECT_TRUE(third.closed_within(soon));
  EXPECT_FALSE(other.closed_within(milliseconds(300)));
  const std::string refused = process->line().value_or("");
  EXPECT_EQ(refused.rfind("127.0.0.3:", 0), 0U) << refused;
  EXPECT_NE(refused.find(" refused at once: max_conversations (2) reached"), std::string::npos);
  // A conversation that ended gives its place back.
  first.reset();
  process->lines_until("the connection to 127.0.0.1:");
  // Its line comes just before its place is given back.
  std::this_thread::sleep_for(milliseconds(300));
  const RawClient later("127.0.0.1", process->port());
  EXPECT_FALSE(later.closed_within(milliseconds(300)));
}

TEST_F(ServeCommandTest, WhatCannotBeServedIsRefusedBeforeListening) {
  const std::unique_ptr<ServeProcess> holder = serve();
  const std::string taken = "127.0.0.1:" + holder->port();
  const std::string node = server_.string();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--listen", "nonsense"},
       2,
       "karvelt: --listen: takes IP:PORT (an IPv6 address in brackets), not [nonsense]\n"},
      {{"--listen", "::1:46000"},
       2,
       "karvelt: --listen: takes IP:PORT (an IPv6 address in brackets), not [::1:46000]\n"},
      {{"--listen", taken},
       1,
       "#Error: cannot listen on " + taken + ": bind 127.0.0.1 port " + holder->port() +
           ": Address already in use\n"},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.err);
    std::vector<std::string> argv = {KARVELT_CLI_BINARY, "--node", node, "serve"};
    argv.insert(argv.end(), refused.args.begin(), refused.args.end());
    const testing::CommandRun run = testing::run_command(argv, dir());
    EXPECT_EQ(run.status, refused.status);
    EXPECT_EQ(run.err, refused.err);
  }
  // Without --listen: every address of both families on the port setting, and with the IPv6
  // one taken, the IPv4 one alone.
  // A port free in both families, its IPv6 side kept.
  std::optional<transport::Listener> ipv6;
  while (!ipv6) {
    const transport::Listener ipv4 = transport::Listener::open("0.0.0.0", "0");
    try {
      ipv6.emplace(transport::Listener::open("::", std::to_string(ipv4.port())));
    } catch (const std::system_error&) {
      // taken on IPv6 already: another pair
    }
  }
  const std::string port = std::to_string(ipv6->port());
  set_server("port", ipv6->port());
  ServeProcess every(KARVELT_CLI_BINARY, server_, {}, "0.0.0.0:" + port);
  EXPECT_EQ(every.start(), std::vector<std::string>{"Listening on 0.0.0.0:" + port});
  const std::string ipv6_taken = every.line().value_or("");
  EXPECT_EQ(ipv6_taken.rfind("cannot listen on [::]:" + port + ": bind :: port " + port, 0), 0U)
      << ipv6_taken;

  // With both taken (IPv4 by that listener) nothing serves.
  const testing::CommandRun none =
      testing::run_command({KARVELT_CLI_BINARY, "--node", node, "serve"}, dir());
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err.rfind("#Error: cannot listen on [::]:" + port + ": ", 0), 0U) << none.err;
  EXPECT_EQ(none.out.rfind("cannot listen on 0.0.0.0:" + port + ": ", 0), 0U) << none.out;

  on_server([] { store::update("DELETE FROM rsa"); });
  const testing::CommandRun keyless = testing::run_command(
      {KARVELT_CLI_BINARY, "--node", node, "serve", "--listen", "127.0.0.1:0"}, dir());
  EXPECT_EQ(keyless.status, 1);
  EXPECT_EQ(keyless.err, "#Error: no identity key pair is stored: run karvelt-setup\n");
}

// An asker that stops reading the copy handed out to it holds the listener's conversation for
// one wait, not for the copy's abort and a read after it too.
TEST_F(ServeCommandTest, AnAskerThatStopsTakingTheCopyHandedOutIsDroppedAfterOneWait) {
  constexpr int kWaitMs = 2000;
  set_server("read_wait_limit_ms", kWaitMs);
  // More than the connection's buffers hold, so that the listener's writes stall.
  on_server([&] {
    testing::write_text(server_ / "their source", std::string(24 << 20, 'u'));
    ASSERT_TRUE(publish::insert_our_data("theirs", "", "their source", server_key_.pubkey));
  });
  const std::unique_ptr<ServeProcess> process = serve();
  transport::NodeConnection connection = dial(*process);
  exchange::PeerSession session(
      connection, connection,
      exchange::PeerChannel{connection.binding(), connection.peer_key(), "127.0.0.1"});
  session.hello();
  std::optional<exchange::Offer> ours = exchange::Offer::open("doc");
  ASSERT_TRUE(ours);
  exchange::FrameReader reader(connection);
  exchange::send_message(connection, exchange::Proposal{ours->info().size});
  const exchange::CopyInfo theirs = exchange::expect_message<exchange::OfferInReturn>(reader).copy;
  exchange::send_message(connection, exchange::CopyFollows{ours->info()});
  exchange::send_copy(connection, *ours);
  exchange::expect_message<exchange::Placed>(reader);
  exchange::send_message(connection, exchange::Give{theirs.name});
  ASSERT_EQ(reader.next()->kind, exchange::FrameKind::kCopy);

  const auto stopped = std::chrono::steady_clock::now();
  const std::string line = process->lines_until(asker_line_part()).back();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, milliseconds(3 * kWaitMs / 2)) << line;
  EXPECT_NE(line.find("ended: the connection to 127.0.0.1:"), std::string::npos) << line;
  EXPECT_NE(line.find(" moved nothing for 2000 ms"), std::string::npos) << line;
}

TEST_F(ServeCommandTest, AStopCutsARunningCopyExitsZeroAndLeavesTheFolderUsable) {
  struct Case {
    int signal;
    bool copy_running;
  };
  for (const Case test : {Case{SIGTERM, true}, Case{SIGINT, false}}) {
    SCOPED_TRACE(test.signal);
    const std::unique_ptr<ServeProcess> process = serve();
    std::optional<transport::NodeConnection> connection;
    if (test.copy_running) {
      connection.emplace(dial(*process));
      exchange::PeerSession session(
          *connection, *connection,
          exchange::PeerChannel{connection->binding(), connection->peer_key(), "127.0.0.1"});
      session.hello();
      // The first half of a copy of 3 MiB, the rest never sent.
      const exchange::CopyInfo copy{asker_.pubkey, "big", 1, 0, 3 << 20, std::nullopt};
      exchange::send_message(*connection, exchange::Proposal{copy.size});
      exchange::FrameReader reader(*connection);
      ASSERT_EQ(reader.next()->kind, exchange::FrameKind::kOffer);
      exchange::send_message(*connection, exchange::CopyFollows{copy});
      for (int i = 0; i < 3; ++i) {
        exchange::write_frame(*connection, exchange::FrameKind::kData, Bytes(512 << 10, 0x42));
      }
      std::this_thread::sleep_for(milliseconds(300));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(process->stop(test.signal, std::chrono::seconds(6)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_NE(process->lines_until("Stopped, ")
                  .back()
                  .find(test.copy_running ? "1 conversation" : "0 conversations"),
              std::string::npos);
  }
  // Of the copy cut half-way nothing is held, and the database is whole.
  on_server([&] {
    EXPECT_FALSE(exchange::held_copy_file(asker_.pubkey, "big"));
    EXPECT_EQ(store::query_all("PRAGMA integrity_check"), std::vector<store::Row>{{"ok"}});
  });
  // The folder works on: a new listener exchanges in full.
  const std::unique_ptr<ServeProcess> process = serve();
  const exchange::SwicharooResult result = exchange_with(*process);
  EXPECT_EQ(result.outcome, exchange::SwicharooOutcome::kDone) << result.reason;
}

}  // namespace
}  // namespace karvelt
