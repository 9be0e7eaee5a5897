// The operator command's conversations with a node on the network: `exchange HOST:PORT`,
// `audit HOST:PORT`, `restore --from HOST:PORT`, `exchange --known` and `reachable`, run as the
// built command against a forked process answering for another node folder over loopback TLS.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/exchange/answer_node.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/locator.h"
#include "karvelt/transport/listener.h"
#include "karvelt/transport/tls_identity.h"
#include "karvelt/util/console.h"
#include "tests/support/command_run.h"
#include "tests/support/node_dir.h"
#include "tests/support/node_grid.h"
#include "tests/support/test_keys.h"

namespace karvelt {
namespace {

namespace fs = std::filesystem;
using testing::CommandRun;
using testing::timeless;

class NetworkCommandTest : public testing::NodeGridTest {
 protected:
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    NodeGridTest::TearDown();
  }

  // A node as NodeGridTest makes it, with `items` small items.
  void make_node(int number, const testing::HexKeyFixture& keys, int items) {
    NodeGridTest::make_node(number, keys);
    for (int i = 0; i < items; ++i) {
      const std::string name = "n" + std::to_string(number) + "-" + std::to_string(i);
      testing::write_text(name, testing::pseudo_random_bytes(900 + i, number * 10 + i));
      ASSERT_TRUE(publish::insert_our_data(name, "", name, keys.pubkey));
    }
  }

  // Forks a process answering `connections` connections for node `number`.
  void serve(int number, int connections) {
    listener_.emplace(transport::Listener::open("127.0.0.1", "0"));
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ != 0) return;
    int status = 1;
    try {
      enter(node(number));
      const transport::TlsIdentity identity(crypto::get_rsa_keypair()->private_key.get());
      for (int i = 0; i < connections; ++i) {
        std::optional<transport::Incoming> incoming =
            listener_->accept(std::chrono::milliseconds(30000));
        if (!incoming) throw Error("no connection came");
        const exchange::AnsweredNode answered =
            exchange::answer_node(std::move(*incoming), identity, {});
        if (answered.failure) throw Error(*answered.failure);
      }
      status = 0;
    } catch (const std::exception& e) {
      std::cerr << "the answering node: " << e.what() << "\n";
    }
    std::_Exit(status);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(listener_->port()); }

  bool served_well() {
    int status = 0;
    const bool ended = ::waitpid(child_, &status, 0) == child_;
    child_ = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The node's one known node as `nodes --json` lists it.
  nlohmann::json known_node(int number) const {
    const CommandRun run = karvelt(number, {"nodes", "--json"});
    const nlohmann::json document = nlohmann::json::parse(run.out);
    for (const char* list : {"good", "new_or_bad", "never_connected"}) {
      if (!document[list].empty()) return document[list][0];
    }
    return nullptr;
  }

  std::optional<transport::Listener> listener_;
  pid_t child_ = -1;
};

// Swicharoos, an audit and a restore with one node over the network, then the same node again
// as a known node; each dial is rated, and a dial that finds no one is rated a failure.
TEST_F(NetworkCommandTest, ExchangeAuditRestoreAndKnownNodesRunOverTheNetwork) {
  make_node(1, testing::test_key_pair(2048), 2);
  make_node(2, testing::test_key_pair(4096), 2);
  serve(2, 4);

  const CommandRun exchanged = karvelt(1, {"exchange", address()});
  EXPECT_EQ(exchanged.status, 0) << exchanged.err;
  EXPECT_NE(exchanged.out.find("\nexchanged with " + address() + ": 2 swicharoos, "),
            std::string::npos)
      << exchanged.out;

  const CommandRun audited = karvelt(1, {"audit", address()});
  EXPECT_EQ(audited.status, 0) << audited.err;
  EXPECT_NE(audited.out.find("\naudited 2 fingers at " + address() + ": 2 checked, 0 failed"),
            std::string::npos)
      << audited.out;

  for (const char* name : {"n1-0", "n1-1"})
    fs::remove(node(1) / "data" / "local" / (std::string(name) + ".aes"));
  const CommandRun restored = karvelt(1, {"restore", "--from", address()});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_TRUE(timeless(restored.out)
                  .starts_with("Restored [n1-0] from " + address() + "\nRestored [n1-1] from " +
                               address() + "\nrestored 2 item files: 0 still missing, "))
      << restored.out;

  const CommandRun known = karvelt(1, {"exchange", "--known", "--count", "3"});
  EXPECT_EQ(known.status, 0) << known.err;
  EXPECT_EQ(timeless(known.out),
            "Exchanging with " + address() +
                "\nNo item here needs a finger there\nexchanged with 1 node: 0 "
                "swicharoos, 0 B, T s\n");
  EXPECT_TRUE(served_well());

  const std::string gone = address();
  const std::string port = std::to_string(listener_->port());
  listener_.reset();
  const CommandRun dead = karvelt(1, {"exchange", gone});
  EXPECT_EQ(dead.status, 1);
  EXPECT_EQ(dead.err, "#Error: cannot connect to " + gone + "\n");
  // A source that cannot be reached is named, and the others are tried.
  fs::remove(node(1) / "data" / "local" / "n1-0.aes");
  const CommandRun unrestored = karvelt(1, {"restore", "--from", gone, node(1).string()});
  EXPECT_EQ(unrestored.status, 1);
  EXPECT_EQ(unrestored.err, "#Error: cannot connect to " + gone + "\n");
  EXPECT_EQ(timeless(unrestored.out),
            "No good copy of [n1-0]\nrestored 0 item files: 1 still missing, 0 B, T s\n");
  const nlohmann::json row = known_node(1);
  EXPECT_EQ(row["port"], port);
  EXPECT_EQ(row["connection_tries"], 6);
  EXPECT_EQ(row["connection_fails"], 2);
  EXPECT_NE(row["last_connection"], 0);
}

// What names a folder and what an address: a folder of that name on disk wins.
TEST_F(NetworkCommandTest, AFolderOnDiskIsAFolderWhateverItsName) {
  make_node(1, testing::test_key_pair(2048), 1);
  fs::create_directory(base_ / "127.0.0.1:9");
  const CommandRun folder = karvelt(1, {"exchange", "127.0.0.1:9"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err.find("cannot connect"), std::string::npos) << folder.err;
  fs::remove(base_ / "127.0.0.1:9");
  const CommandRun dialled = karvelt(1, {"audit", "127.0.0.1:9"});
  EXPECT_EQ(dialled.status, 1);
  EXPECT_EQ(dialled.err, "#Error: cannot connect to 127.0.0.1:9\n");
  const CommandRun neither = karvelt(1, {"exchange"});
  EXPECT_EQ(neither.status, 2);
  EXPECT_EQ(neither.err, "karvelt: OTHER_NODE or --known is required\n");
}

// The routing check: the node's own listener answers at its recorded address with its own key;
// nothing there, or another node there, fails with the transport's line.
TEST_F(NetworkCommandTest, ReachableDialsTheNodesOwnAddressAndChecksItsKey) {
  make_node(1, testing::test_key_pair(2048), 0);
  make_node(2, testing::test_key_pair(4096), 0);
  serve(1, 1);
  enter(node(1));
  store::set_configuration_value("port", std::int64_t{listener_->port()});
  const CommandRun reached = karvelt(1, {"reachable"});
  EXPECT_EQ(reached.status, 0) << reached.err;
  EXPECT_EQ(reached.out, "This node answers at " + address() + " with its own key\n");
  EXPECT_TRUE(served_well());

  serve(2, 1);
  enter(node(1));
  store::set_configuration_value("port", std::int64_t{listener_->port()});
  const CommandRun other = karvelt(1, {"reachable"});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("#Error: " + address() + " presented the key ending"), std::string::npos)
      << other.err;
}

}  // namespace
}  // namespace karvelt
