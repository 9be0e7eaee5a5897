// A whole swicharoo between two nodes over the transport: the asking side is this process's
// node, the answering side a forked process serving a second node folder over loopback TLS, each
// side's identity proof bound to the connection.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/exchange/held_copy.h"
#include "karvelt/exchange/peer_server.h"
#include "karvelt/exchange/peer_session.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/locator.h"
#include "karvelt/transport/listener.h"
#include "karvelt/transport/node_connection.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/test_keys.h"

namespace karvelt::transport {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class ExchangeOverTransportTest : public testing::FreshNodeDatabaseTest {};

// The other node, in the forked child: its own folder, database, key and item, answering one
// connection. Ends the child with 0 once the conversation ended cleanly.
[[noreturn]] void serve_other_node(const Listener& listener, const fs::path& folder,
                                   const testing::HexKeyFixture& key) {
  int status = 1;
  try {
    // Another address than the asking node's, which has the defaults.
    testing::make_other_node(folder, key, 46002, "theirs", "the other node's bytes");
    std::optional<Incoming> incoming = listener.accept(milliseconds(20000));
    if (!incoming) throw Error("no connection came");
    const crypto::PkeyPtr identity = crypto::private_key_from_text(key.privkey);
    NodeConnection connection = NodeConnection::answer(std::move(*incoming), identity.get());
    exchange::serve_peer(connection, connection,
                         {connection.binding(), connection.peer_key(), "127.0.0.1"});
    connection.finish();
    status = 0;
  } catch (const std::exception& e) {
    std::cerr << "the answering node: " << e.what() << "\n";
  }
  std::_Exit(status);
}

TEST_F(ExchangeOverTransportTest, ASwicharooRunsBetweenTwoNodesOverLoopbackTls) {
  const testing::HexKeyFixture own = testing::test_key_pair(2048);
  const testing::HexKeyFixture other = testing::test_key_pair(4096);
  store::set_rsa_hex_keys(own.privkey, own.pubkey);
  testing::write_text("source", "the owner's precious bytes");
  ASSERT_TRUE(publish::insert_our_data("doc", "", "source", own.pubkey));
  take_output();

  const Listener listener = Listener::open("127.0.0.1", "0");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) serve_other_node(listener, dir() / "other node", other);

  const crypto::PkeyPtr identity = crypto::private_key_from_text(own.privkey);
  exchange::SwicharooResult result;
  {
    NodeConnection connection = NodeConnection::dial("127.0.0.1", std::to_string(listener.port()),
                                                     identity.get(), other.pubkey);
    exchange::PeerSession session(connection, connection,
                                  {connection.binding(), connection.peer_key(), "127.0.0.1"});
    EXPECT_EQ(session.hello().key, other.pubkey);
    result = session.swicharoo({});
    connection.finish();
    // The other side's close after it saw this one's.
    EXPECT_TRUE(connection.next().empty());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(result.outcome, exchange::SwicharooOutcome::kDone) << result.reason;
  EXPECT_EQ(result.ours, "doc");
  EXPECT_EQ(result.theirs, "theirs");
  const std::optional<fs::path> held = exchange::held_copy_file(other.pubkey, "theirs");
  ASSERT_TRUE(held);
  EXPECT_EQ(fs::file_size(*held), static_cast<std::uintmax_t>(result.bytes) -
                                      fs::file_size(dir() / "data" / "local" / "doc.aes"));
  EXPECT_EQ(store::get_all_fingers(store::get_link_dataid_by_name("doc")).size(), 1U);
}

}  // namespace
}  // namespace karvelt::transport
