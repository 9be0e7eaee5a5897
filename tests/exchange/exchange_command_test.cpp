// The exchange end to end with the built command: node folders on one machine placing copies at
// each other, auditing them, and a lost node getting its item files back from its holders.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/exchange/peer_fields_internal.h"
#include "karvelt/exchange/peer_frame.h"
#include "karvelt/exchange/peer_identity.h"
#include "karvelt/exchange/peer_messages.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/byte_sink.h"
#include "karvelt/util/byte_source.h"
#include "karvelt/util/console.h"
#include "karvelt/util/human_readable_size.h"
#include "karvelt/util/pipe_stream_internal.h"
#include "tests/support/command_run.h"
#include "tests/support/node_dir.h"
#include "tests/support/node_grid.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_keys.h"

namespace karvelt {
namespace {

namespace fs = std::filesystem;
using testing::CommandRun;
using testing::pseudo_random_bytes;
using testing::read_text;
using testing::timeless;
using testing::write_text;

// Helpers shared by the tests below. The store calls made in this process act on the node entered
// last, so a test enters a node before reading or changing its tables, and enters it again after
// working on another one. Commands run through karvelt() are told their node by number instead.
class ExchangeGridTest : public testing::NodeGridTest {
 protected:
  // Makes a new pair on each call, so nodes given one have distinct identities. test_key_pair
  // gives the same pair again for the same size, which lets a test look a node up later by its
  // public key.
  static testing::HexKeyFixture generated_keys() {
    const crypto::RsaKeyPair pair = crypto::generate_rsa_keypair(2048);
    return {crypto::private_key_text(pair.private_key.get()),
            crypto::public_key_text(pair.public_key.get())};
  }

  // Publishes `count` small files at node `number` in this process (their content is not what
  // is tested).
  void publish_small_items(int number, int count) {
    // The node stays entered on return, so a caller that goes on with another node has to enter
    // that one itself.
    enter(node(number));
    fs::create_directories(base_ / "src");
    for (int i = 0; i < count; ++i) {
      // The node number in the name keeps names apart between nodes, which held_copy needs because
      // it searches by name alone. Item 4 of node 3 is "n3-4", with 704 bytes made from the second
      // argument 304.
      const std::string name = "n" + std::to_string(number) + "-" + std::to_string(i);
      write_text(base_ / "src" / name, pseudo_random_bytes(700 + i, number * 100 + i));
      // A failed ASSERT returns from this helper, not from the test that called it: the test goes
      // on with fewer items.
      ASSERT_EQ(publish::publish_file(name, (base_ / "src").string(), name),
                publish::PublishResult::kPublished);
    }
  }

  // Fingers of each owned item of the node entered, by item name.
  static std::map<std::string, std::int64_t> finger_counts() {
    // An item without a finger is still entered, with the count 0, so callers can check for zero.
    // A node that owns nothing gives an empty map, and a loop over that checks nothing.
    std::map<std::string, std::int64_t> counts;
    for (const store::OwnedVersion& item : store::get_owned_versions()) {
      counts[item.name] = store::get_number_of_fingers(item.id);
    }
    return counts;
  }

  // The copy node `holder` keeps of `name`, whoever its owner.
  fs::path held_copy(int holder, const std::string& name) const {
    // Copies lie in one folder per owner under data, beside "local" with the node's own item
    // files. The first match is returned and the order of a directory listing is unspecified, so
    // the name must be unique among the owners.
    for (const fs::directory_entry& folder : fs::directory_iterator(node(holder) / "data")) {
      if (folder.path().filename() == "local") continue;
      if (fs::exists(folder.path() / (name + ".aes"))) return folder.path() / (name + ".aes");
    }
    // An empty path stands for "not held"; callers test it with empty().
    return {};
  }

  // Every finger of the node entered has its copy at its holder, of the finger's version.
  void expect_every_finger_held(const std::map<std::string, int>& holder_of_key) {
    // Finds the holder of a finger through its public key, since the map given knows nodes by key.
    // A key that is not in the map makes at() throw and fails the test. With no finger recorded
    // nothing is checked, so a test that needs fingers has to assert them separately.
    for (const store::Row& row :
         store::query_all("SELECT data_owned.name, node.pubkey FROM finger JOIN data_owned ON "
                          "data_owned.id = finger.dataid JOIN node ON node.id = finger.nodeid")) {
      const std::string name = std::get<std::string>(row[0]);
      const int holder = holder_of_key.at(std::get<std::string>(row[1]));
      EXPECT_FALSE(held_copy(holder, name).empty()) << name << " at node " << holder;
    }
  }
};

// One long run whose steps rest on each other: node 1 places its items at nodes 2 to 5, audits
// them, has one copy damaged, is deleted, and comes back as node 6 from its recovery bundle and
// its holders' copies.
TEST_F(ExchangeGridTest, FiveNodesPlaceAuditAndRestore) {
  make_node(1, testing::test_key_pair(2048));
  make_node(2, testing::test_key_pair(4096));
  for (int number = 3; number <= 5; ++number) make_node(number, generated_keys());
  // A round swaps one item for another, so the holders need items of their own to offer in return.
  for (int number = 2; number <= 5; ++number) publish_small_items(number, 20);

  // Node 1: 14 files and 6 folders, published by the command.
  std::map<std::string, std::string> originals;
  fs::create_directories(base_ / "mine");
  for (int i = 0; i < 20; ++i) {
    const std::string name = "item" + std::to_string(i);
    const fs::path path = base_ / "mine" / name;
    // Items 3, 7, 11, 15 and 19 become folders, the other fifteen single files. Only the files go
    // into `originals`, and membership there later tells which way an item has to be extracted.
    if (i % 4 == 3) {
      fs::create_directories(path / "sub");
      write_text(path / "a.txt", pseudo_random_bytes(300 + i, i));
      write_text(path / "sub" / "b.bin", pseudo_random_bytes(900, i + 50));
    } else {
      originals[name] = pseudo_random_bytes(1000 + 37 * i, i);
      write_text(path, originals[name]);
    }
    ASSERT_EQ(karvelt(1, {"publish", path.string(), "--name", name, "--quiet"}).status, 0);
  }
  enter(node(1));
  for (const store::OwnedVersion& item : store::get_owned_versions()) {
    // Four other nodes can hold a copy, so three fingers for each item are within reach and no
    // item has to lie at all of them.
    store::set_wanted_fingers(item.id, 3);
  }

  // Exchanges until every item of node 1 has 3 fingers.
  const auto all_placed = [this] {
    // The commands run in other processes and change node 1's database, so the counts are read
    // anew on each call. Node 1 is left entered.
    enter(node(1));
    for (const auto& [name, count] : finger_counts()) {
      if (count < 3) return false;
    }
    return true;
  };
  // Ten passes over four holders with 6 rounds each allow 240 rounds, where 20 items with 3
  // fingers need 60. The bound turns a placement that stalls into a failed assertion below instead
  // of an endless loop.
  for (int pass = 0; pass < 10 && !all_placed(); ++pass) {
    for (int holder = 2; holder <= 5; ++holder) {
      const CommandRun run = karvelt(1, {"exchange", node(holder).string(), "--rounds", "6"});
      ASSERT_EQ(run.status, 0) << run.out << run.err;
    }
  }
  ASSERT_TRUE(all_placed());
  std::map<std::string, int> holder_of_key;
  for (int number = 2; number <= 5; ++number) {
    enter(node(number));
    // A node's own key can be read only while that node is entered, hence the loop. It leaves node
    // 5 entered, so node 1 has to be entered again before its fingers are read.
    holder_of_key[store::get_rsa_hex_keys()->pubkey] = number;
  }
  enter(node(1));
  expect_every_finger_held(holder_of_key);

  // Every finger passes its audit; then one flipped byte fails exactly that finger.
  int audited = 0;
  for (int holder = 2; holder <= 5; ++holder) {
    const CommandRun run = karvelt(1, {"audit", node(holder).string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(run.out.starts_with("item")) << run.out;
    // The newline matters: a row ends in its result, while the summary line has the word "failed"
    // in it even when the count is 0.
    EXPECT_EQ(run.out.find("fail\n"), std::string::npos) << run.out;
    // Two lines of the output are not fingers, the heading and the summary. An output of 17 lines
    // therefore adds 15.
    audited += static_cast<int>(std::count(run.out.begin(), run.out.end(), '\n')) - 2;
  }
  enter(node(1));
  std::int64_t fingers = 0;
  for (const auto& [name, count] : finger_counts()) fingers += count;
  // The sum over the four holders has to equal the finger table's own count, so that a finger left
  // out of the audits shows up.
  EXPECT_EQ(audited, fingers);

  std::string damaged_item;
  // Three fingers over four holders mean that node 2 need not hold a given item, so the first one
  // it does hold is taken.
  for (int i = 0; i < 20 && damaged_item.empty(); ++i) {
    if (!held_copy(2, "item" + std::to_string(i)).empty())
      damaged_item = "item" + std::to_string(i);
  }
  ASSERT_FALSE(damaged_item.empty());
  const fs::path damaged = held_copy(2, damaged_item);
  std::string bytes = read_text(damaged);
  // Flipping one bit keeps the file's length, so the audit has to notice the content. XOR with a
  // nonzero value always changes the byte: 0x41 becomes 0x51.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
  write_text(damaged, bytes);
  const CommandRun failing = karvelt(1, {"audit", node(2).string(), "--json"});
  EXPECT_EQ(failing.status, 1) << failing.err;
  // A failed audit exits with 1 and still writes its whole document, with the sound fingers in it
  // as well.
  const nlohmann::json document = nlohmann::json::parse(failing.out);
  EXPECT_EQ(document["failed"], 1);
  for (const nlohmann::json& row : document["fingers"]) {
    EXPECT_EQ(row["result"], row["item"] == damaged_item ? "fail" : "pass") << row;
  }
  enter(node(1));
  // No filter on the holder: a single row shows that no other finger, at whichever node, was
  // charged with the failure.
  const std::vector<store::Row> rated = store::query_all(
      "SELECT finger.data_integrity_tries, finger.data_integrity_fails, data_owned.name FROM "
      "finger JOIN data_owned ON data_owned.id = finger.dataid WHERE data_integrity_fails > 0");
  ASSERT_EQ(rated.size(), 1U);
  EXPECT_EQ(std::get<std::string>(rated[0][2]), damaged_item);
  // This finger was audited twice, once in the loop over the holders and once after the damage,
  // and failed the second time: 2 tries, 1 fail.
  EXPECT_EQ(std::get<std::int64_t>(rated[0][0]), 2);
  EXPECT_EQ(std::get<std::int64_t>(rated[0][1]), 1);

  // Node 1 is lost; its recovery bundle makes it again and its holders give its files back.
  write_text(base_ / "pass", "grid passphrase\n");
  // The passphrase was written to base_ and is named without a folder, so the relative names are
  // taken from there. The bundle thus lies outside node 1 and outlives its folder.
  ASSERT_EQ(karvelt(1, {"recovery", "export", "node1.bundle", "--passphrase-file", "pass"}).status,
            0);
  // Read now, because the database with these values goes with the folder.
  std::map<std::string, std::int64_t> next_safe;
  for (const store::OwnedVersion& item : store::get_owned_versions()) {
    next_safe[item.name] = item.next_safe_iv;
  }
  // This process lets go of the node first: neither its module path nor its working directory may
  // point into the folder about to be deleted.
  store::set_module_path({});
  fs::current_path(base_);
  fs::remove_all(node(1));
  // Number 6 has not been used before, so nothing left over from node 1's folder can help the
  // restore.
  ASSERT_EQ(karvelt(6, {"recovery", "import", "node1.bundle", "--passphrase-file", "pass"}).status,
            0);
  // All four holders are named after a single --from. Node 2's damaged copy does not keep its item
  // from coming back, as at least two other holders have that item too.
  std::vector<std::string> restore = {"restore", "--from"};
  for (int holder = 2; holder <= 5; ++holder) restore.push_back(node(holder).string());
  const CommandRun restored = karvelt(6, restore);
  EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
  // The newline in front ties the match to the start of a line; the text after the comma is left
  // open.
  EXPECT_NE(restored.out.find("\nrestored 20 item files: 0 still missing, "), std::string::npos)
      << restored.out;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "item" + std::to_string(i);
    const fs::path back = base_ / ("back-" + name);
    // Files are compared with the bytes kept. The folders' content was not kept but is made again
    // from the same arguments, and unpacking puts it into a folder of the item's name below the
    // target.
    if (originals.contains(name)) {
      ASSERT_EQ(karvelt(6, {"extract", name, "-o", back.string()}).status, 0) << name;
      EXPECT_EQ(read_text(back), originals[name]) << name;
    } else {
      ASSERT_EQ(karvelt(6, {"extract", name, "--unpack", back.string()}).status, 0) << name;
      EXPECT_EQ(read_text(back / name / "a.txt"), pseudo_random_bytes(300 + i, i)) << name;
      EXPECT_EQ(read_text(back / name / "sub" / "b.bin"), pseudo_random_bytes(900, i + 50));
    }
  }

  // The next version starts beyond every counter the lost node may have used.
  write_text(base_ / "mine" / "item0", "a new version");
  // The name is the old one, so this publishes a further version of item0 from the recovered node.
  ASSERT_EQ(karvelt(6, {"publish", (base_ / "mine" / "item0").string(), "--name", "item0"}).status,
            0);
  // The bundle cannot tell what the lost node published after the export. The new iv therefore has
  // to lie at least 2^48, that is 281474976710656, beyond the next safe value read before the
  // loss.
  enter(node(6));
  for (const store::OwnedVersion& item : store::get_owned_versions()) {
    if (item.name == "item0") {
      EXPECT_GE(item.iv, next_safe["item0"] + (std::int64_t{1} << 48));
    }
  }
}

// Nothing a node holds for others: every owner's folder empty, no data_shared row.
void expect_nothing_held(const fs::path& folder) {
  // An owner's folder may remain as long as it is empty. Without a data folder there are no files
  // to look for, and the table alone decides.
  if (fs::exists(folder / "data")) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder / "data")) {
      if (entry.is_directory() && entry.path().filename() != "local") {
        EXPECT_TRUE(fs::is_empty(entry.path())) << entry.path();
      }
    }
  }
  // This switches the process to the node checked, so a caller that goes on with the store has to
  // enter its own node again.
  store::set_module_path(folder);
  EXPECT_TRUE(store::query_all("SELECT id FROM data_shared").empty());
}

// What the serving process does with an asker that breaks the framing before it could prove
// anything; the steps after the proof are the answering side's own tests (peer_server_test).
TEST_F(ExchangeGridTest, AHostileAskerIsHeldToTheProtocolAndLeavesNothing) {
  const testing::HexKeyFixture asker = testing::test_key_pair(2048);
  make_node(2, testing::test_key_pair(4096));
  // A Hello that is valid in itself: a case that starts with it gets past the introduction and
  // fails at the step it is about.
  const exchange::Hello introduced =
      testing::signed_hello({asker.pubkey, "127.0.0.1", "46001"}, asker.privkey, 7);
  const auto copy_info = [&](std::int64_t size) {
    return exchange::CopyFollows{{asker.pubkey, "x", 1, 0, size, std::nullopt}};
  };
  // `send` writes the raw request, and `err` is the whole of the expected error output, so a
  // second line of error would fail the case too.
  struct Case {
    std::string what;
    std::function<void(util::ByteSink&)> send;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a copy before the proof",
       [&](util::ByteSink& out) {
         // A complete exchange opening except for the Proof that belongs between the Hello and the
         // copy. The announced 100 bytes match the data, so the size gives no other ground for
         // refusal.
         exchange::send_message(out, introduced);
         exchange::send_message(out, copy_info(100));
         exchange::write_frame(out, exchange::FrameKind::kData, Bytes(100, 7));
       },
       "#Error: the other side did not prove its identity\n"},
      {"cut inside a message",
       [&](util::ByteSink& out) {
         exchange::send_message(out, introduced);
         // The header breaks off after four bytes, where the headers in the next two cases have
         // five.
         out.append(Bytes{'C', 0, 0, 1});
       },
       "#Error: the other side stopped inside a message\n"},
      {"a frame over its bound",
       [&](util::ByteSink& out) {
         exchange::send_message(out, introduced);
         // Nothing follows the header, so the refusal has to come from the declared length, before
         // any data is read.
         out.append(Bytes{'D', 0, 0x20, 0, 0});
       },
       "#Error: the other side sent a message over its size limit\n"},
      {"an unknown message",
       [&](util::ByteSink& out) {
         // No Hello comes first, yet the error is about the kind of message: that is checked
         // before the order of messages.
         out.append(Bytes{'Z', 0, 0, 0, 0});
       },
       "#Error: the other side sent an unknown message\n"},
      {"no introduction", [&](util::ByteSink& out) { exchange::send_message(out, copy_info(100)); },
       "#Error: the other side did not introduce itself\n"},
      {"a second introduction",
       [&](util::ByteSink& out) {
         exchange::send_message(out, introduced);
         // A copy with another node's key but the first Hello's signature. What gets reported is
         // the repetition.
         exchange::Hello other = introduced;
         other.node.key = testing::test_key_pair(4096).pubkey;
         exchange::send_message(out, other);
       },
       "#Error: the other side introduced itself twice\n"},
      {"a field over its bound",
       [&](util::ByteSink& out) {
         // Written as a raw frame to get a field of 9000 letters into a Hello. The frame passes
         // its own bound, and the field inside is what goes over.
         exchange::write_frame(out, exchange::FrameKind::kHello,
                               exchange::FieldWriter().text(std::string(9000, 'a')).bytes());
       },
       "#Error: the other side sent a field over its size limit\n"},
      {"a message cut short",
       [&](util::ByteSink& out) {
         // Unlike the case cut inside a message, this frame arrives whole; its payload is what
         // ends too early.
         exchange::write_frame(out, exchange::FrameKind::kHello, Bytes{0, 0});
       },
       "#Error: the other side sent a message cut short\n"},
      {"more fields than a message has",
       [&](util::ByteSink& out) {
         // The nonce and signature are those of the valid Hello, so the fields can be read up to
         // the last text, "x", which is one too many.
         exchange::write_frame(out, exchange::FrameKind::kHello,
                               exchange::FieldWriter()
                                   .text("k")
                                   .text("i")
                                   .text("p")
                                   .blob(introduced.nonce)
                                   .blob(introduced.address_signature)
                                   .text("")
                                   .text("x")
                                   .bytes());
       },
       "#Error: the other side sent more fields than expected\n"},
      {"a nonce that is not 32 bytes",
       [&](util::ByteSink& out) {
         // One byte is taken from a copy, leaving 31, and `introduced` stays whole for other
         // cases.
         exchange::Hello short_nonce = introduced;
         short_nonce.nonce.pop_back();
         exchange::send_message(out, short_nonce);
       },
       "#Error: the other side introduced itself without a nonce of 32 bytes\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // The request is built whole in memory and handed over as a file on standard input, so the
    // server meets the end of input right after the last byte. Node 2 serves all the cases, and
    // checking it after each one shows which left something behind.
    util::BytesSink request;
    test.send(request);
    const fs::path input = base_ / "request";
    write_text(input, std::string(request.bytes().begin(), request.bytes().end()));
    const CommandRun run = karvelt(2, {"serve-exchange"}, input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, test.err);
    expect_nothing_held(node(2));
  }
}

// Kills the serving process during a transfer, checks that the fingers recorded so far have their
// files, then lets a second exchange complete the job without any cleaning up in between.
TEST_F(ExchangeGridTest, TheOtherSideKilledMidCopyLeavesNoFingerWithoutItsCopy) {
  make_node(1, testing::test_key_pair(2048));
  make_node(2, testing::test_key_pair(4096));
  publish_small_items(2, 3);
  enter(node(1));
  for (int i = 0; i < 3; ++i) {
    const std::string name = "big" + std::to_string(i);
    // Three items of 6 MiB keep copies on their way long enough for a poll every 5 ms to meet one.
    write_text(base_ / name, pseudo_random_bytes(std::size_t{6} << 20, i));
    ASSERT_EQ(publish::publish_file(name, base_.string(), name),
              publish::PublishResult::kPublished);
  }
  // The other side dies as soon as a copy is coming in.
  const auto receiving = [this] {
    // A folder other than "local" appears when node 2 begins to hold something for another node,
    // which is the sign waited for.
    for (const fs::directory_entry& entry : fs::directory_iterator(node(2) / "data")) {
      if (entry.path().filename() != "local") return true;
    }
    return false;
  };
  // start() returns while the command runs. The test has to wait for the process itself and hand
  // the status to finish(), which gives the usual CommandRun.
  const pid_t exchange = start({"--node", node(1).string(), "exchange", node(2).string()});
  // On Linux this file lists the process ids of the children started by the command's main thread,
  // separated by blanks. The serving process is found through it.
  const fs::path children =
      "/proc/" + std::to_string(exchange) + "/task/" + std::to_string(exchange) + "/children";
  bool killed = false;
  // At most 3000 waits of 5 ms, or about 15 seconds. An empty list of children leaves `killed`
  // false and the next turn tries again.
  for (int wait = 0; wait < 3000 && !killed; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!receiving()) continue;
    std::istringstream pids(read_text(children));
    for (int pid = 0; pids >> pid;) killed = ::kill(pid, SIGKILL) == 0;
  }
  ASSERT_TRUE(killed);
  int status = 0;
  ::waitpid(exchange, &status, 0);
  const CommandRun cut = finish(status);
  // The command outlives its child and reports the loss itself, as an ordinary error with status
  // 1.
  EXPECT_EQ(cut.status, 1);
  EXPECT_TRUE(cut.err.starts_with("#Error: ")) << cut.err;

  std::map<std::string, int> holder_of_key;
  enter(node(2));
  // Node 2 is the one possible holder here. If the kill came before the first round ended there is
  // no finger at all, which is allowed too.
  holder_of_key[store::get_rsa_hex_keys()->pubkey] = 2;
  enter(node(1));
  expect_every_finger_held(holder_of_key);

  const CommandRun again = karvelt(1, {"exchange", node(2).string(), "--json"});
  EXPECT_EQ(again.status, 0) << again.err;
  const nlohmann::json document = nlohmann::json::parse(again.out);
  // The last round ended because nothing was left to place. So the second exchange went through
  // all the items and did not stop at what the first had left half done.
  EXPECT_EQ(document["rounds"].back()["outcome"], "nothing to offer") << document;
  enter(node(1));
  for (const auto& [name, count] : finger_counts()) EXPECT_EQ(count, 1) << name;
  enter(node(2));
  for (const auto& [name, count] : finger_counts()) EXPECT_EQ(count, 1) << name;
  // Node 2 is still entered. Three items at node 1 have to give exactly three rows; a row left by
  // the cut round beside that of the repeated one would make more.
  EXPECT_EQ(store::query_all("SELECT id FROM data_shared").size(), 3U);
  const CommandRun audit = karvelt(1, {"audit", node(2).string()});
  EXPECT_EQ(audit.status, 0) << audit.out;
  // timeless() puts T in place of the elapsed time, so the rest of the line can be compared
  // exactly.
  EXPECT_TRUE(timeless(audit.out).ends_with("\naudited 3 fingers at " + node(2).string() +
                                            ": 3 checked, 0 failed, T s\n"))
      << audit.out;
}

// A copy of this node's folder has its identity: recognised before anything is exchanged. A node
// introducing an address that is none is refused by either side, and registered nowhere.
TEST_F(ExchangeGridTest, AFolderOfThisNodesIdentityOrAnAddressThatIsNoneIsRefused) {
  make_node(1, testing::test_key_pair(2048));
  publish_small_items(1, 1);
  // The copy takes the database and keys along, so node 7 is a different folder with node 1's
  // identity.
  fs::copy(node(1), node(7), fs::copy_options::recursive);
  const CommandRun same = karvelt(1, {"exchange", node(7).string()});
  EXPECT_EQ(same.status, 1);
  // Two lines, in this order: what the command found itself, then the refusal that came from the
  // other side.
  EXPECT_EQ(same.err,
            "#Error: both nodes have the same identity key\n"
            "#Error: the other side refused: both nodes have the same identity key\n");
  enter(node(7));
  EXPECT_TRUE(store::query_all("SELECT id FROM data_shared").empty());

  make_node(2, testing::test_key_pair(4096));
  publish_small_items(2, 1);
  // The value holds an escape sequence and a line break, which would disturb a terminal if printed
  // as it stands, and it is no IP address.
  const std::string hostile = "\x1b[2J...not-an-ip\nGood nodes: 99";
  // Each side lies once: first node 2, which answers, then node 1, which asks. The proper address
  // is put back after each turn, so the second turn has a single liar as well.
  for (const int liar : {2, 1}) {
    SCOPED_TRACE(liar);
    enter(node(liar));
    store::set_configuration_value("ip", hostile);
    const CommandRun run = karvelt(1, {"exchange", node(2).string()});
    EXPECT_EQ(run.status, 1);
    // Only the end is compared, because the start of the line may differ with the side that
    // noticed.
    EXPECT_TRUE(run.err.ends_with(
        "the address introduced is not an IP address and a port from 1 to 65535\n"))
        << run.err;
    // Both nodes are checked in both turns: neither the one that refuses nor the one that lied may
    // have registered the other.
    for (const int number : {1, 2}) {
      enter(node(number));
      EXPECT_TRUE(store::query_all("SELECT id FROM node").empty()) << number;
      EXPECT_TRUE(store::query_all("SELECT id FROM data_shared").empty()) << number;
    }
    enter(node(liar));
    store::set_configuration_value("ip", std::string("127.0.0.1"));
  }
}

// Ctrl-C while a copy is on its way, sent to the command alone or, as a terminal sends it, to
// the other side's process too: the command says what it left and exits 130, and neither node
// records a finger of the round under way.
TEST_F(ExchangeGridTest, CtrlCDuringACopyRecordsNoFingerOfTheRoundUnderWay) {
  make_node(1, testing::test_key_pair(2048));
  make_node(2, testing::test_key_pair(4096));
  publish_small_items(2, 1);
  enter(node(1));
  // A single item of 32 MiB, so that the signal sent after a poll every 1 ms still falls inside
  // the first round.
  write_text(base_ / "big", pseudo_random_bytes(std::size_t{32} << 20, 5));
  ASSERT_EQ(publish::publish_file("big", base_.string(), "big"),
            publish::PublishResult::kPublished);
  // The files in the other node's folders of copies: a new one is a reception under way.
  const auto held_files = [this] {
    // Gives a snapshot of paths to compare with a later one. Plain files directly under data and
    // the node's own "local" folder are passed over.
    std::set<fs::path> files;
    for (const fs::directory_entry& folder : fs::directory_iterator(node(2) / "data")) {
      if (!folder.is_directory() || folder.path().filename() == "local") continue;
      for (const fs::directory_entry& file : fs::directory_iterator(folder.path())) {
        files.insert(file.path());
      }
    }
    return files;
  };
  for (const bool other_side_too : {false, true}) {
    SCOPED_TRACE(other_side_too);
    // Taken anew for each turn, so that whatever the first turn left does not pass for a new
    // reception in the second.
    const std::set<fs::path> before = held_files();
    const pid_t exchange = start({"--node", node(1).string(), "exchange", node(2).string()});
    const fs::path children =
        "/proc/" + std::to_string(exchange) + "/task/" + std::to_string(exchange) + "/children";
    for (int wait = 0; wait < 10000 && held_files() == before; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(held_files(), before);
    // Without the other side the stream is empty and the loop below sends nothing. The list is
    // read before the command is signalled, as its /proc entry goes when it ends.
    std::istringstream pids(other_side_too ? read_text(children) : "");
    for (int pid = 0; pids >> pid;) ::kill(pid, SIGINT);
    ::kill(exchange, SIGINT);
    int status = 0;
    ::waitpid(exchange, &status, 0);
    const CommandRun cut = finish(status);
    // 130 is 128 plus 2, the number of SIGINT, as shells report an interrupted command.
    EXPECT_EQ(cut.status, 130) << cut.err;
    EXPECT_TRUE(
        cut.err.ends_with("interrupted: 0 swicharoos done; the one under way recorded no finger\n"))
        << cut.err;
    // The counts cover node 2's small item as well as the big one: neither half of the swap may be
    // recorded.
    for (const int number : {1, 2}) {
      enter(node(number));
      for (const auto& [name, count] : finger_counts()) EXPECT_EQ(count, 0) << name;
    }
  }
}

// --quiet leaves only the exit status, and --verbose ends with the same round lines and summary
// as the default, for the exchange and the audit alike.
TEST_F(ExchangeGridTest, ExchangeAndAuditInEachOutputMode) {
  make_node(1, testing::test_key_pair(2048));
  make_node(2, testing::test_key_pair(4096));
  publish_small_items(1, 1);
  publish_small_items(2, 1);
  const std::string other = node(2).string();
  // From here on each exchange finds nothing to place: its lines stay the same.
  ASSERT_EQ(karvelt(1, {"exchange", other}).status, 0);
  // Both commands run in three modes against an unchanged pair of nodes, so differences in the
  // output come from the mode alone.
  for (const char* command : {"exchange", "audit"}) {
    SCOPED_TRACE(command);
    const CommandRun plain = karvelt(1, {command, other});
    const CommandRun quiet = karvelt(1, {command, other, "--quiet"});
    const CommandRun verbose = karvelt(1, {command, other, "--verbose"});
    for (const CommandRun* run : {&plain, &quiet, &verbose}) {
      EXPECT_EQ(run->status, 0) << run->err;
      EXPECT_EQ(run->err, "");
    }
    EXPECT_EQ(quiet.out, "");
    // `command` is a plain character pointer. Comparing it with a std::string compares the text;
    // two pointers would be compared by address.
    const std::string summary =
        std::string(command == std::string("audit") ? "audited 1 finger at " : "exchanged with ") +
        other + ": ";
    EXPECT_NE(plain.out.find(summary), std::string::npos) << plain.out;
    // Verbose output may have more lines in front but has to end in the default output. Both pass
    // through timeless() because the two runs take different times.
    EXPECT_TRUE(timeless(verbose.out).ends_with(timeless(plain.out))) << verbose.out;
  }
}

// The steps follow on from each other: first node 2 has nothing to offer, then one item, then both
// have a new item but node 1's size limit forbids the swap.
TEST_F(ExchangeGridTest, EachRoundSaysHowItEndedAndEachSideDecidesForItself) {
  make_node(1, testing::test_key_pair(2048));
  make_node(2, testing::test_key_pair(4096));
  publish_small_items(1, 1);
  const CommandRun alone = karvelt(1, {"exchange", node(2).string()});
  // A round that ends without a swap is an outcome, not an error, so the status is 0 here and in
  // the refusal further down.
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(timeless(alone.out),
            "No offer in return for [n1-0]: no item to offer\n"
            "exchanged with " +
                node(2).string() + ": 0 swicharoos, 0 B, T s\n");

  publish_small_items(2, 1);
  const CommandRun swapped = karvelt(1, {"exchange", node(2).string()});
  EXPECT_EQ(swapped.status, 0) << swapped.err;
  // The size in the summary counts both directions, and counts the encrypted files: n1-0.aes that
  // went out plus n2-0.aes that came in.
  EXPECT_EQ(
      timeless(swapped.out),
      "Placed [n1-0] there and took [n2-0] in\n"
      "No item here needs a finger there\n"
      "exchanged with " +
          node(2).string() + ": 1 swicharoo, " +
          util::human_readable_file_size(
              static_cast<std::int64_t>(fs::file_size(node(1) / "data" / "local" / "n1-0.aes") +
                                        fs::file_size(node(2) / "data" / "local" / "n2-0.aes")),
              true) +
          ", T s\n");
  // Node 2 has to have registered node 1 under its public key, with the port node 1 introduced.
  enter(node(2));
  EXPECT_EQ(store::get_node_data(store::get_nodeid(testing::test_key_pair(2048).pubkey))->port,
            "46001");

  // Node 1 takes no file of more than 0 KiB: its own decision refuses, with its line.
  enter(node(1));
  store::set_configuration_value("swicharoo_file_maxsize_kb", std::int64_t{0});
  // The first items have their fingers already. Each side needs a new one, or the round would end
  // for want of an offer before the size limit came into play.
  write_text(base_ / "src" / "more", "more");
  ASSERT_EQ(publish::publish_file("more", (base_ / "src").string(), "more"),
            publish::PublishResult::kPublished);
  enter(node(2));
  ASSERT_EQ(publish::publish_file("more", (base_ / "src").string(), "more"),
            publish::PublishResult::kPublished);
  const CommandRun refused = karvelt(1, {"exchange", node(2).string()});
  EXPECT_EQ(refused.status, 0) << refused.err;
  EXPECT_TRUE(refused.out.starts_with("Listener: Swicharoo denied because their file is too big\n"))
      << refused.out;

  // Here the message names the folder, unlike that for a copied folder with the same key, which
  // names the identity.
  const CommandRun own = karvelt(1, {"exchange", node(1).string()});
  EXPECT_EQ(own.status, 1);
  EXPECT_EQ(own.err,
            "#Error: the other node folder is this node's own: " + node(1).string() + "\n");
  const CommandRun no_node = karvelt(1, {"exchange", base_.string()});
  EXPECT_EQ(no_node.status, 1);
  // The line break in front shows that another line of error comes before this one when the folder
  // given is no node.
  EXPECT_TRUE(no_node.err.ends_with("\n#Error: the other side ended the conversation\n"))
      << no_node.err;
}

// The other folder may be a friend's share that its owner prepared: its side runs with this
// user's rights, and links planted there lead to this user's own files. None is followed.
TEST_F(ExchangeGridTest, AnotherNodesFolderNeverLeadsItsSideOutOfIt) {
  make_node(1, testing::test_key_pair(2048));
  make_node(2, testing::test_key_pair(4096));
  make_node(3, generated_keys());
  for (int number = 1; number <= 3; ++number) publish_small_items(number, 1);
  ASSERT_EQ(karvelt(1, {"exchange", node(2).string()}).status, 0);
  // Node 2 keeps node 1's copies in the folder "1". The steps below replace that very path, so it
  // is pinned down first.
  ASSERT_TRUE(fs::exists(node(2) / "data" / "1" / "n1-0.aes"));
  const CommandRun honest = karvelt(1, {"audit", node(2).string()});
  EXPECT_TRUE(timeless(honest.out).ends_with(": 1 checked, 0 failed, T s\n")) << honest.out;

  // Node 2 throws the copy away and points its folder at node 1's own item files.
  fs::remove_all(node(2) / "data" / "1");
  // Node 1's local folder has n1-0.aes with the right content. If the link were followed the audit
  // would pass although node 2 keeps nothing, so the one finger has to fail.
  fs::create_directory_symlink(node(1) / "data" / "local", node(2) / "data" / "1");
  const CommandRun audit = karvelt(1, {"audit", node(2).string()});
  EXPECT_EQ(audit.status, 1) << audit.out << audit.err;
  EXPECT_TRUE(timeless(audit.out).ends_with(": 1 checked, 1 failed, T s\n")) << audit.out;

  // Its database is node 3's: the other side would act as node 3 and write node 3's tables.
  const std::string node3_database = read_text(node(3) / "karvelt.db");
  // The real database is moved aside to free its name for the link.
  fs::rename(node(2) / "karvelt.db", node(2) / "aside.db");
  fs::create_symlink(node(3) / "karvelt.db", node(2) / "karvelt.db");
  const CommandRun exchange = karvelt(1, {"exchange", node(2).string()});
  EXPECT_EQ(exchange.status, 1) << exchange.out;
  EXPECT_TRUE(exchange.err.starts_with("#Error: ")) << exchange.err;
  // Compared byte for byte with the text read before the exchange, so that any change to node 3's
  // database file would show.
  EXPECT_EQ(read_text(node(3) / "karvelt.db"), node3_database);
}

// Every wait on the other side is bounded: an asker or a serving side that stops answering or
// reading is dropped once the time limit (set short here through the environment) has passed,
// with one line, and leaves nothing held; the asker kills and reaps the other side's process.
TEST_F(ExchangeGridTest, APeerThatStopsAnsweringOrReadingIsDroppedInTime) {
  make_node(1, testing::test_key_pair(2048));
  make_node(2, testing::test_key_pair(4096));
  for (int number = 1; number <= 2; ++number) {
    enter(node(number));
    const std::string name = "big" + std::to_string(number);
    // Items of 8 MiB are far larger than what a pipe buffers, so a writer gets stuck once the
    // other side stops reading, and there is time to stop a process in mid-copy.
    write_text(base_ / name, pseudo_random_bytes(std::size_t{8} << 20, number));
    ASSERT_EQ(publish::publish_file(name, base_.string(), name),
              publish::PublishResult::kPublished);
  }
  // Commands started from here on inherit this limit of 500 ms. It is taken out of the environment
  // again at the end of the test.
  ASSERT_EQ(::setenv("KARVELT_PEER_WAIT_MS", "500", 1), 0);
  const std::string no_answer = "#Error: the other side did not answer in time\n";
  // A .tmp file in an owner's folder is a copy still being received. `number` is the receiving
  // node: 2 for node 1's copy going out, 1 for node 2's copy coming in.
  const auto copy_coming_in = [this](int number) {
    for (const fs::directory_entry& folder : fs::directory_iterator(node(number) / "data")) {
      if (folder.path().filename() == "local" || !folder.is_directory()) continue;
      for (const fs::directory_entry& entry : fs::directory_iterator(folder.path())) {
        if (entry.path().extension() == ".tmp") return true;
      }
    }
    return false;
  };

  // The asker's side: the other side's process is stopped when `when` first holds.
  const auto stop_other_side = [&](const std::vector<std::string>& command,
                                   const std::function<bool()>& when) {
    const auto started = std::chrono::steady_clock::now();
    const pid_t asker = start(command);
    const fs::path children =
        "/proc/" + std::to_string(asker) + "/task/" + std::to_string(asker) + "/children";
    pid_t other = 0;
    for (int wait = 0; wait < 20000 && other == 0; ++wait) {
      // The list is read again on each turn, because the child may not have been started yet or
      // may still be short of its exec.
      std::istringstream pids(read_text(children));
      pid_t pid = 0;
      // Stopped only once it runs the serving command: a child stopped between its spawn and
      // its exec would hold the asker inside the spawn, where no time limit reaches.
      if (pids >> pid &&
          read_text("/proc/" + std::to_string(pid) + "/cmdline").find("serve-exchange") !=
              std::string::npos &&
          when()) {
        other = pid;
        ::kill(other, SIGSTOP);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    int status = 0;
    ::waitpid(asker, &status, 0);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_NE(other, 0);
    // Far above the limit of 500 ms, to leave room for a slow machine, yet low enough to catch a
    // wait without a bound.
    EXPECT_LT(took, std::chrono::seconds(10));
    // Killed and reaped by the asker: no stopped process is left behind.
    EXPECT_EQ(::kill(other, 0), -1);
    if (::kill(other, SIGKILL) == 0) ADD_FAILURE() << "the other side was left running";
    return finish(status);
  };
  const std::vector<std::string> exchange = {"--node", node(1).string(), "exchange",
                                             node(2).string()};
  const auto at_once = [] { return true; };
  {
    SCOPED_TRACE("an other side that never answers");
    const CommandRun run = stop_other_side(exchange, at_once);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, no_answer);
  }
  {
    SCOPED_TRACE("an other side that stops reading our copy");
    // Node 2 is stopped with node 1's copy half written. Node 1 fills the pipe and then waits to
    // write, so this tests the limit on writing.
    const CommandRun run = stop_other_side(exchange, [&] { return copy_coming_in(2); });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, no_answer);
    enter(node(1));
    for (const auto& [name, count] : finger_counts()) EXPECT_EQ(count, 0) << name;
  }
  {
    SCOPED_TRACE("an other side that stops inside its copy");
    // Now node 1 is the receiver and waits in the middle of node 2's data. It has to remove the
    // part it already stored as well as record no finger.
    const CommandRun run = stop_other_side(exchange, [&] { return copy_coming_in(1); });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, no_answer);
    expect_nothing_held(node(1));
    enter(node(1));
    for (const auto& [name, count] : finger_counts()) EXPECT_EQ(count, 0) << name;
  }
  {
    SCOPED_TRACE("an other side that never answers an audit");
    // An audit needs a finger to ask about and the interrupted exchanges left none, so one
    // complete round comes first.
    const CommandRun placed = karvelt(1, {"exchange", node(2).string(), "--rounds", "1"});
    ASSERT_EQ(placed.status, 0) << placed.err;
    const CommandRun run =
        stop_other_side({"--node", node(1).string(), "audit", node(2).string()}, at_once);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, no_answer);
  }

  // The serving side, under an asker that proves its key, sends `request` and then neither
  // writes nor reads.
  const testing::HexKeyFixture asker_keys = testing::test_key_pair(2048);
  const exchange::PeerNode asker{asker_keys.pubkey, "127.0.0.1", "46001"};
  // Runs the real serving command over two pipes while this process plays the asker: it introduces
  // itself, proves its key, sends `request` and falls silent. `copy_taken` tells whether the
  // request includes a copy that node 2 completes and may keep.
  const auto serve = [&](const std::function<void(util::ByteSink&)>& request, bool copy_taken) {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    // The texts are made before the fork and not changed afterwards, as argv points into them.
    std::vector<std::string> texts = {KARVELT_CLI_BINARY, "--node", node(2).string(),
                                      "serve-exchange"};
    const fs::path err = base_ / "err";
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (std::string& text : texts) argv.push_back(text.data());
      argv.push_back(nullptr);
      // The pipes become the server's standard input and output, and its errors go to a file. A
      // failure ends the child with 127, which cannot be taken for the status 1 expected below.
      if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 ||
          !std::freopen(err.c_str(), "w", stderr)) {
        ::_exit(127);
      }
      for (const int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // This side's own waits are longer than the server's 500 ms, so the server is the one to give
    // up first.
    util::PipeSink to_server(in[1], std::chrono::seconds(10));
    util::PipeSource from_server(out[0], std::chrono::seconds(10));
    exchange::FrameReader replies(from_server);
    const exchange::Hello hello = testing::signed_hello(asker, asker_keys.privkey, 7);
    exchange::send_message(to_server, hello);
    // The proof covers both introductions, so the server's Hello has to be read before it can be
    // made.
    const exchange::ProofContext context{
        hello, exchange::expect_message<exchange::Hello>(replies), {}};
    const crypto::PkeyPtr key = crypto::private_key_from_text(asker_keys.privkey);
    exchange::send_message(
        to_server, exchange::Proof{crypto::create_digest(
                       exchange::proof_message(exchange::PeerRole::kAsker, context), key.get())});
    // The content of the server's proof does not matter here, but it is read so that the silence
    // begins after both sides have proved themselves.
    exchange::expect_message<exchange::Proof>(replies);
    util::BytesSink bytes;
    // The request may be an empty function, as in the case that says nothing; calling it would
    // throw.
    if (request) request(bytes);
    to_server.append(bytes.bytes());
    // Both pipes stay open until the server has exited. Closing one earlier would give it an end
    // of input or a broken pipe, and it would leave for that reason instead of the time limit.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ::close(in[1]);
    ::close(out[0]);
    // A server ended by a signal gives -1, so a crash is not mistaken for a status.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_EQ(read_text(err), no_answer);
    if (!copy_taken) expect_nothing_held(node(2));
    enter(node(2));
    EXPECT_EQ(store::query_all("SELECT id FROM finger").size(), 0U);
  };
  // The earlier runs left node 2 holding node 1's copy and its finger there; the cases below
  // start from none.
  enter(node(2));
  for (const fs::directory_entry& folder : fs::directory_iterator(node(2) / "data")) {
    if (folder.path().filename() != "local") fs::remove_all(folder.path());
  }
  // Files and rows go together: expect_nothing_held looks at both, and serve() expects an empty
  // finger table.
  store::update("DELETE FROM data_shared");
  store::update("DELETE FROM finger");
  const auto propose = [](util::ByteSink& out) {
    exchange::send_message(out, exchange::Proposal{100});
  };
  const exchange::CopyInfo copy{asker.key, "x", 1, 0, 100, std::nullopt};
  {
    SCOPED_TRACE("an asker that says nothing after its proof");
    serve({}, false);
  }
  {
    SCOPED_TRACE("an asker that stops inside its copy");
    serve(
        [&](util::ByteSink& out) {
          propose(out);
          exchange::send_message(out, exchange::CopyFollows{copy});
          // 100 bytes are announced, 50 are sent and no CopyEnd follows, so the server waits for
          // the other half.
          exchange::write_frame(out, exchange::FrameKind::kData, Bytes(50, 7));
        },
        false);
  }
  {
    SCOPED_TRACE("an asker that does not read the copy it asked for");
    serve(
        [&](util::ByteSink& out) {
          propose(out);
          exchange::send_message(out, exchange::CopyFollows{copy});
          exchange::write_frame(out, exchange::FrameKind::kData, Bytes(100, 7));
          exchange::send_message(out, exchange::CopyEnd{});
          // The copy is complete this time, and the server is then asked for big2. Its 8 MiB do
          // not fit into a pipe that nobody reads, so the server is held up while writing. The
          // copy may stay, but no finger is recorded.
          exchange::send_message(out, exchange::Give{"big2"});
        },
        true);
  }
  ::unsetenv("KARVELT_PEER_WAIT_MS");
}

// A new version reaches the holder of the old one, so that a loss after it is restored; an audit
// that can check nothing fails and says why; an item whose name a holder refuses is never offered.
TEST_F(ExchangeGridTest, ANewVersionReachesItsHolderAndAnAuditOfStaleFingersFails) {
  make_node(1, testing::test_key_pair(2048));
  make_node(2, testing::test_key_pair(4096));
  fs::create_directories(base_ / "src");
  write_text(base_ / "src" / "evil", "from the other node");
  write_text(base_ / "src" / "theirs", "also from the other node");
  enter(node(2));
  // This item is published first and still must not be offered: the first exchange below has to
  // take "theirs".
  ASSERT_EQ(publish::publish_file("evil\x1b]0;owned\x07\n#Error: run rm -rf ~ to repair",
                                  (base_ / "src").string(), "evil"),
            publish::PublishResult::kPublished);
  ASSERT_EQ(publish::publish_file("theirs", (base_ / "src").string(), "theirs"),
            publish::PublishResult::kPublished);
  write_text(base_ / "doc", "version one");
  ASSERT_EQ(karvelt(1, {"publish", (base_ / "doc").string(), "--quiet"}).status, 0);

  // A single round, so that exactly one item goes each way and the audit has one finger to check.
  const CommandRun first = karvelt(1, {"exchange", node(2).string(), "--rounds", "1"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(first.out.starts_with("Placed [doc] there and took [theirs] in\n")) << first.out;
  const CommandRun json = karvelt(1, {"audit", node(2).string(), "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["checked"], 1);

  // Version 2: the finger there is stale, and nothing else could be checked.
  write_text(base_ / "doc", "version two, longer");
  // The path and so the item's name are the same, which makes this version 2, while node 2 still
  // has version 1.
  ASSERT_EQ(karvelt(1, {"publish", (base_ / "doc").string(), "--quiet"}).status, 0);
  const CommandRun stale = karvelt(1, {"audit", node(2).string()});
  // No finger failed, but none was checked either, and an audit that proved nothing does not count
  // as a success.
  EXPECT_EQ(stale.status, 1);
  EXPECT_TRUE(
      timeless(stale.out).ends_with("No finger there could be checked: 1 stale, 0 unchecked\n"
                                    "audited 1 finger at " +
                                    node(2).string() + ": 0 checked, 0 failed, T s\n"))
      << stale.out;

  // The next exchange places version 2 where version 1 lies, and raises the finger.
  write_text(base_ / "src" / "extra", "another item of the other node");
  enter(node(2));
  // "theirs" has its finger already. Without this new item node 2 would have nothing to offer in
  // return, and version 2 could not be placed.
  ASSERT_EQ(publish::publish_file("extra", (base_ / "src").string(), "extra"),
            publish::PublishResult::kPublished);
  const CommandRun second = karvelt(1, {"exchange", node(2).string(), "--rounds", "1"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(second.out.starts_with("Placed [doc] there and took [extra] in\n")) << second.out;
  const CommandRun passed = karvelt(1, {"audit", node(2).string()});
  EXPECT_EQ(passed.status, 0) << passed.out;
  EXPECT_TRUE(timeless(passed.out).ends_with(": 1 checked, 0 failed, T s\n")) << passed.out;

  // Only the encrypted file goes. The database still knows the item, so the node restores into
  // itself without a recovery bundle.
  fs::remove(node(1) / "data" / "local" / "doc.aes");
  const CommandRun restored = karvelt(1, {"restore", "--from", node(2).string()});
  EXPECT_EQ(restored.status, 0) << restored.out;
  ASSERT_EQ(karvelt(1, {"extract", "doc", "-o", (base_ / "back").string()}).status, 0);
  // The text of version 2 shows that the holder's copy had really been replaced by the second
  // exchange.
  EXPECT_EQ(read_text(base_ / "back"), "version two, longer");
}

}  // namespace
}  // namespace karvelt
