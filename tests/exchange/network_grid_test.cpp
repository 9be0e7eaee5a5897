// The network transport across a grid of test hosts: eight nodes, each in a network namespace of
// its own with its own address on one bridge and its own `karvelt serve`, some links delayed,
// some losing packets, two limited in rate. A holder is killed while a copy streams to it and a
// link is cut while a copy crosses it, then healed; afterwards every item of node 1 has at least
// three copies that pass an audit, node 1 is lost, its recovery bundle is imported into a new
// folder, and a restore over the network brings every item back byte for byte.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/configuration.h"
#include "tests/support/command_run.h"
#include "tests/support/node_dir.h"
#include "tests/support/node_grid.h"
#include "tests/support/serve_process.h"
#include "tests/support/test_network.h"

namespace karvelt {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::CommandRun;
using testing::TestNetwork;

constexpr int kNodes = 8;
// Large enough to be still streaming, over a link of kSlowLinkKbit, when the test acts on it.
constexpr std::size_t kBigItem = 4 << 20;
constexpr int kSlowLinkKbit = 16000;
// What a reception must have written before the test calls it under way.
constexpr std::uintmax_t kUnderWay = 256 << 10;
// The waits of the commands: far above what a healed cut holds a copy up, and far below the
// test's own time limit.
constexpr const char* kPeerWait = "10000";

class NetworkGridTest : public testing::NodeGridTest {
 protected:
  void SetUp() override {
    NodeGridTest::SetUp();
    if (const std::optional<std::string> reason = TestNetwork::unavailable()) {
      GTEST_SKIP() << "no test network: " << *reason;
    }
    ::setenv("KARVELT_PEER_WAIT_MS", kPeerWait, 1);
    network_.emplace(kNodes, base_ / "network");
    network_->delay(2, 20);
    network_->delay(3, 60);
    network_->lose(4, 3);
    network_->lose(5, 5);
    network_->limit_rate(6, kSlowLinkKbit);
    network_->limit_rate(7, kSlowLinkKbit);
    for (int number = 1; number <= kNodes; ++number) {
      const crypto::RsaKeyPair pair = crypto::generate_rsa_keypair(2048);
      keys_[number] = crypto::public_key_text(pair.public_key.get());
      make_node(number, {crypto::private_key_text(pair.private_key.get()), keys_[number]});
      store::set_configuration_value("ip", ip(number));
      if (number == 1) continue;
      // Each holder has an item of its own to give back for each of node 1's.
      for (int i = 0; i < 6; ++i) {
        const std::string name = "n" + std::to_string(number) + "-" + std::to_string(i);
        testing::write_text(name, testing::pseudo_random_bytes(700 + 100 * i, number * 10 + i));
        ASSERT_TRUE(publish::insert_our_data(name, "", name, keys_[number]));
      }
    }
    fs::create_directory(base_ / "originals");
    for (int number = 1; number <= kNodes; ++number) serve(number);
    // Each node answers at the address it records, as its operator checks.
    for (int number = 1; number <= kNodes; ++number) {
      const CommandRun reached = run_on(number, {"--node=" + node(number).string(), "reachable"});
      EXPECT_EQ(reached.status, 0) << "node " << number << ": " << reached.err;
    }
  }

  void TearDown() override {
    serves_.clear();
    network_.reset();
    ::unsetenv("KARVELT_PEER_WAIT_MS");
    NodeGridTest::TearDown();
  }

  // Even nodes speak IPv6, odd ones IPv4; node 1 listens on both.
  static std::string ip(int number) {
    return number % 2 == 0 ? TestNetwork::ipv6(number) : TestNetwork::ipv4(number);
  }
  static std::string address(int number, bool ipv6) {
    const std::string port = std::to_string(46000 + number);
    return ipv6 ? "[" + TestNetwork::ipv6(number) + "]:" + port
                : TestNetwork::ipv4(number) + ":" + port;
  }
  static std::string address(int number) { return address(number, number % 2 == 0); }

  void serve(int number) {
    std::vector<std::string> listen = {"--listen", address(number)};
    if (number == 1) listen.insert(listen.end(), {"--listen", address(1, true)});
    const std::string& last = listen.back();
    const TestNetwork::Inside inside(*network_, number);
    serves_[number] = std::make_unique<testing::ServeProcess>(
        KARVELT_CLI_BINARY, node(number), listen, last.substr(0, last.rfind(':') + 1));
    ASSERT_FALSE(serves_[number]->port().empty()) << "node " << number << " does not listen";
  }

  // Publishes an item of node 1 from a file kept outside its folder, to compare with later.
  void publish_original(const std::string& name, const std::string& bytes) {
    enter(node(1));
    testing::write_text(base_ / "originals" / name, bytes);
    ASSERT_TRUE(
        publish::insert_our_data(name, "", (base_ / "originals" / name).string(), keys_[1]));
    originals_.push_back(name);
  }

  // The command with `args` on host `host`, under its own output files `run`.
  pid_t start_on(int host, const std::vector<std::string>& args, const std::string& run) {
    const TestNetwork::Inside inside(*network_, host);
    return start(args, {}, run);
  }

  // Waits for a command start_on started; kills it, failing the test, once `limit` passed.
  CommandRun wait_for(pid_t pid, const std::string& run, seconds limit = seconds(60)) {
    const Clock::time_point deadline = Clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "[" << run << "] did not end within " << limit.count() << " s";
        break;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    return finish(status, run);
  }

  CommandRun run_on(int host, const std::vector<std::string>& args) {
    return wait_for(start_on(host, args, "run"), "run");
  }

  // Whether `condition` held within `limit`.
  static bool eventually(const std::function<bool()>& condition, seconds limit = seconds(30)) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!condition()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }

  // The bytes on disk of each reception temporary of node `number` (data/<n>/*.tmp).
  std::vector<std::uintmax_t> receptions(int number) const {
    std::vector<std::uintmax_t> written;
    std::error_code error;
    fs::recursive_directory_iterator entry(node(number) / "data", error);
    for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
      struct stat status {};
      if (entry->path().extension() == ".tmp" && ::stat(entry->path().c_str(), &status) == 0) {
        written.push_back(static_cast<std::uintmax_t>(status.st_blocks) * 512);
      }
    }
    return written;
  }
  bool receiving(int number) const {
    const std::vector<std::uintmax_t> written = receptions(number);
    return std::any_of(written.begin(), written.end(),
                       [](std::uintmax_t bytes) { return bytes >= kUnderWay; });
  }

  std::optional<TestNetwork> network_;
  std::map<int, std::unique_ptr<testing::ServeProcess>> serves_;
  std::map<int, std::string> keys_;
  std::vector<std::string> originals_;
};

TEST_F(NetworkGridTest, CopiesSurviveAKilledHolderAndACutLinkAndRestoreALostNode) {
  const std::string n1 = "--node=" + node(1).string();
  publish_original("big", testing::pseudo_random_bytes(kBigItem, 1));

  // Node 6 is killed while node 1's copy streams to it: the conversation fails with the line of
  // the connection that broke, the node keeps a reception cut short, and answers again once
  // restarted.
  const pid_t killed = start_on(1, {n1, "exchange", address(6)}, "killed");
  ASSERT_TRUE(eventually([&] { return receiving(6); })) << "no copy streamed to node 6";
  serves_[6]->stop(SIGKILL, seconds(5));
  const CommandRun cut_short = wait_for(killed, "killed");
  EXPECT_EQ(cut_short.status, 1) << cut_short.out << cut_short.err;
  EXPECT_NE(cut_short.err.find("#Error: the connection to " + address(6)), std::string::npos)
      << cut_short.err;
  EXPECT_FALSE(receptions(6).empty());
  serve(6);

  // Node 7's link goes down while node 1's copy crosses it, long enough for TCP to retransmit in
  // vain, and comes back: the conversation goes on and completes.
  const pid_t crossing = start_on(1, {n1, "exchange", address(7)}, "crossing");
  ASSERT_TRUE(eventually([&] { return receiving(7); })) << "no copy streamed to node 7";
  network_->cut(7);
  // The holder may still be writing what reached it before the cut.
  std::this_thread::sleep_for(milliseconds(1000));
  const std::vector<std::uintmax_t> at_cut = receptions(7);
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(receptions(7), at_cut) << "bytes came through a cut link";
  network_->heal(7);
  const CommandRun crossed = wait_for(crossing, "crossing");
  EXPECT_EQ(crossed.status, 0) << crossed.out << crossed.err;

  // Every holder at once asks node 1 (IPv6 ones at node 1's IPv6 address) and the next holder
  // in a ring, so that each node serves while it asks, each over its own link; then node 1 asks
  // each holder again as a known node, its key pinned.
  publish_original("empty", "");
  publish_original("one", "1");
  publish_original("some", testing::pseudo_random_bytes(5000, 2));
  publish_original("more", testing::pseudo_random_bytes(200000, 3));
  std::map<std::string, pid_t> asking;
  for (int number = 2; number <= kNodes; ++number) {
    const std::string self = "--node=" + node(number).string();
    const int next = number == kNodes ? 2 : number + 1;
    for (const auto& [other, there] :
         {std::pair(1, address(1, number % 2 == 0)), std::pair(next, address(next))}) {
      const std::string run = std::to_string(number) + "-" + std::to_string(other);
      asking[run] = start_on(number, {self, "exchange", there}, run);
    }
  }
  for (const auto& [run, pid] : asking) {
    const CommandRun asked = wait_for(pid, run);
    EXPECT_EQ(asked.status, 0) << "asker-answerer " << run << ": " << asked.out << asked.err;
  }
  EXPECT_TRUE(receptions(6).empty()) << "the reception the kill cut short was not settled";
  const CommandRun known = run_on(1, {n1, "exchange", "--known", "--count", "7"});
  EXPECT_EQ(known.status, 0) << known.out << known.err;
  const nlohmann::json nodes = nlohmann::json::parse(run_on(1, {n1, "nodes", "--json"}).out);
  EXPECT_EQ(nodes["good"].size(), kNodes - 1u) << nodes.dump();

  std::map<std::string, int> passed;
  for (int number = 2; number <= kNodes; ++number) {
    const CommandRun audit = run_on(1, {n1, "audit", address(number), "--json"});
    EXPECT_EQ(audit.status, 0) << "node " << number << ": " << audit.out << audit.err;
    if (audit.status != 0) continue;
    const nlohmann::json document = nlohmann::json::parse(audit.out);
    for (const nlohmann::json& finger : document["fingers"]) {
      if (finger["result"] == "pass") ++passed[finger["item"].get<std::string>()];
    }
  }
  for (const std::string& name : originals_) EXPECT_GE(passed[name], 3) << name;

  // Node 1 is lost with its folder; its bundle makes it again in a new one, and its holders
  // send its item files back.
  testing::write_text(base_ / "passphrase", "grid test passphrase\n");
  const std::string passphrase = "--passphrase-file=" + (base_ / "passphrase").string();
  const std::string bundle = (base_ / "node1.bundle").string();
  const CommandRun exported = run_on(1, {n1, "recovery", "export", bundle, passphrase});
  ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
  serves_[1]->stop(SIGKILL, seconds(5));
  fs::remove_all(node(1));
  const std::string again = "--node=" + (base_ / "node1-again").string();
  const CommandRun imported = run_on(1, {again, "recovery", "import", bundle, passphrase});
  ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
  std::vector<std::string> restore = {again, "restore", "--from"};
  for (const int number : {3, 4, 5, 2, 6, 7, 8}) restore.push_back(address(number));
  const CommandRun restored = run_on(1, restore);
  EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
  fs::create_directory(base_ / "back");
  for (const std::string& name : originals_) {
    const fs::path back = base_ / "back" / name;
    const CommandRun extracted = run_on(1, {again, "extract", name, "-o", back.string()});
    ASSERT_EQ(extracted.status, 0) << extracted.out << extracted.err;
    EXPECT_TRUE(testing::read_text(back) == testing::read_text(base_ / "originals" / name))
        << name << " came back other than it was";
  }
}

}  // namespace
}  // namespace karvelt
