#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_offer.h"
#include "karvelt/store/database_query_storage.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/util/log.h"
#include "tests/support/registry_node.h"

namespace karvelt::store {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, so a test can name a deep path such as data/1/deep/b directly.
// Paths are relative to the working directory.
void file(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  testing::write_text(path, std::string(bytes, 'x'));
}

using StorageTest = testing::RegistryTest;

TEST_F(StorageTest, WalkClassifiesByPathTextAndSkipsLinks) {
  if (!testing::symlinks_allowed()) GTEST_SKIP() << "symbolic links cannot be made here";
  file("data/local/item.aes", 10);
  file("data/local/old/left.aes", 1);
  file("data/local2/x", 20);  // "./data/local2/x" begins with ./data/local
  file("data/localcopy", 4);
  file("data/1/a", 100);
  file("data/1/deep/b", 3);
  file("data/top", 7);
  fs::create_symlink(fs::absolute("data/1/a"), "data/1/link");
  fs::create_symlink(fs::absolute("data/local/item.aes"), "data/local/link.aes");
  fs::create_directory_symlink(fs::absolute("data/1"), "data/dirlink");
  fs::create_directory_symlink(fs::absolute("data/1"), "data/local/dirlink");
  fs::create_symlink("nowhere", "data/dangling");
  // Shared is 100 + 3 + 7 = 110. Owned is 10 + 1 + 20 + 4 = 35, because the plain text prefix also
  // takes in data/local2/x and data/localcopy. A followed link would count its target twice, and
  // the empty output shows that the dangling link is not reported as missing.
  EXPECT_EQ(get_shared_files_size(), 110);
  EXPECT_EQ(get_owned_files_size(), 35);
  EXPECT_EQ(take_output(), "");
}

#ifndef _WIN32
// POSIX only: the file is made unmeasurable by the POSIX path length limit, reached with openat.
// A file that the folder listing names but that cannot be measured any more
// takes the same road as one removed in between. It is arranged without a
// race (and also when the tests run as root, whom permissions do not stop): a
// folder whose path is just short enough to list holds a file whose path is
// too long to measure.
class UnmeasurableFile {
 public:
  explicit UnmeasurableFile(const std::string& under) {
    // Each round adds 201 characters, so data/2 grows from 6 to 4026 in 20 rounds. With "./", a
    // slash and the 255-character name the file's path reaches 4284, past the 4096 limit of Linux,
    // while the folder's own path stays below it.
    folder_ = under;
    while (folder_.size() < 3900) folder_ += "/" + std::string(200, 'd');
    fs::create_directories(folder_);
    name_ = std::string(255, 'f');
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    // The name is resolved relative to the open folder, so the overlong full path is never handed
    // to the kernel.
    const int fd = ::openat(dir, name_.c_str(), O_CREAT | O_WRONLY, 0600);
    (void)!::write(fd, "12345", 5);
    ::close(fd);
    ::close(dir);
  }
  // Goes through the folder again, since a removal by full path would hit the same length limit.
  // The folders themselves stay.
  ~UnmeasurableFile() {
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    ::unlinkat(dir, name_.c_str(), 0);
    ::close(dir);
  }
  std::string path() const { return "./" + folder_ + "/" + name_; }

 private:
  std::string folder_;
  std::string name_;
};

// An unmeasurable file adds 0 bytes and one warning, and the files beside it still count. The
// inner scope removes the shared file before the owned one is made, so each warning can be tied to
// one file.
TEST_F(StorageTest, FileGoneWhenMeasuredIsReportedAndTheWalkGoesOn) {
  file("data/1/a", 100);
  file("data/local/item.aes", 10);
  {
    const UnmeasurableFile shared("data/2");
    EXPECT_EQ(get_shared_files_size(), 100);
    EXPECT_EQ(take_output(),
              "#Warning: database contains missing file [1]: " + shared.path() + "\n");
    EXPECT_EQ(get_owned_files_size(), 10);
    EXPECT_EQ(take_output(), "");
  }
  const UnmeasurableFile owned("data/local/x");
  EXPECT_EQ(get_owned_files_size(), 10);
  EXPECT_EQ(take_output(), "#Warning: database contains missing file [2]: " + owned.path() + "\n");
}
#endif

TEST_F(StorageTest, WithoutDataFolderNothingIsInUse) {
  EXPECT_EQ(get_shared_files_size(), 0);
  EXPECT_EQ(get_owned_files_size(), 0);
  EXPECT_EQ(take_output(), "");
}

// An item row without its file gives 0 and a warning; an id without a row gives 0 silently.
TEST_F(StorageTest, OwnedFileSize) {
  const std::int64_t kept = add_owned("kept");
  const std::int64_t lost = add_owned("lost");
  file("data/local/kept.aes", 42);
  EXPECT_EQ(get_owned_file_size(kept), 42);
  EXPECT_EQ(take_output(), "");
  EXPECT_EQ(get_owned_file_size(lost), 0);
  EXPECT_EQ(take_output(), "#Warning: database contains missing file [3]: data/local/lost.aes\n");
  EXPECT_EQ(get_owned_file_size(999), 0);
  EXPECT_EQ(take_output(), "");
}

class OfferTest : public testing::RegistryTest {
 protected:
  // An owned item wanting `wanted` fingers, with an item file unless told otherwise.
  static std::int64_t item(std::string_view name, std::int64_t wanted, bool with_file = true) {
    const std::int64_t id = add_owned(name);
    set_wanted_fingers(id, wanted);
    if (with_file) file("data/local/" + std::string(name) + ".aes", 100);
    return id;
  }
  static std::int64_t offer(std::string_view peer_key, std::int64_t their_size = 100) {
    return get_valid_dataid_needing_finger_for_swicharoo(their_size, peer_key, "unused");
  }
  // The exchange's search.
  static std::int64_t offer_current(std::string_view peer_key, std::int64_t their_size = 100) {
    return get_dataid_needing_current_finger(their_size, peer_key);
  }
  // A finger of `dataid` at `nodeid` holding `version`.
  static void finger_at(std::int64_t nodeid, std::int64_t dataid, std::int64_t version) {
    update("INSERT INTO finger (nodeid, dataid, data_version) VALUES (?, ?, ?)",
           {nodeid, dataid, version});
  }
  static void publish_version(std::int64_t dataid, std::int64_t version) {
    update("UPDATE data_owned SET data_version = ? WHERE id = ?", {version, dataid});
  }
};

TEST_F(OfferTest, NoItemsNoOffer) {
  add_node("10.0.0.1", "1", "peer");
  EXPECT_EQ(offer("peer"), 0);
}

TEST_F(OfferTest, ItemsWithAllTheirFingersAreNeverOffered) {
  add_node("10.0.0.1", "1", "peer");
  const std::int64_t other = add_node("10.0.0.2", "1", "other");
  item("none-wanted", 0);
  const std::int64_t one = item("one-wanted", 1);
  insert_finger(other, one);
  EXPECT_EQ(offer("peer"), 0);
  // Only the fingers at the highest version among them count: one of two.
  insert_finger(other, one);
  // MAX(id) picks the finger inserted just above, leaving the first one at its older version.
  update("UPDATE finger SET data_version = 2 WHERE id = (SELECT MAX(id) FROM finger)");
  EXPECT_EQ(offer("peer"), 0);
  // Counting both fingers would make two of two and no offer. With just the newer one counted, one
  // of two is still missing.
  set_wanted_fingers(one, 2);
  EXPECT_EQ(offer("peer"), one);
}

TEST_F(OfferTest, PeerHoldingAFingerIsOfferedAnotherItem) {
  const std::int64_t node = add_node("10.0.0.1", "1", "peer");
  const std::int64_t held = item("held", 10);
  const std::int64_t wanted = item("wanted", 10);
  insert_finger(node, held);
  // Repeated because a single call could miss the held item by luck.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(offer("peer"), wanted);
}

TEST_F(OfferTest, UnknownPeerHoldsNothing) {
  const std::int64_t only = item("only", 10);
  EXPECT_EQ(offer("stranger"), only);
}

TEST_F(OfferTest, ItemWithoutFileIsPassedOver) {
  item("lost", 10, false);
  EXPECT_EQ(offer("stranger"), 0);
  const std::int64_t kept = item("kept", 10);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(offer("stranger"), kept);
  EXPECT_EQ(take_output(), "");
}

#ifndef _WIN32
// A missing item file is passed over; one that cannot be opened is a failure of the node, which
// the search reports instead of hiding it. POSIX only: on Windows a path through a file is a
// missing path.
TEST_F(OfferTest, ItemFileThatCannotBeOpenedFailsTheSearch) {
  item("sub/inside", 10, false);
  fs::create_directories("data/local");
  testing::write_text("data/local/sub", "a file where a folder should be");
  try {
    offer("stranger");
    FAIL() << "the search went on";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::not_a_directory);
    EXPECT_NE(std::string(error.what()).find("cannot open item file"), std::string::npos);
  }
}
#endif

// A holder would refuse these copies after the swicharoo was agreed: the search passes them over
// by their length and first bytes against the recorded digest and prefix, and takes the rest.
TEST_F(OfferTest, ItemWithDamagedFileIsPassedOver) {
  const std::string whole(100, 'x');
  const std::string prefix = "7878787878787878";  // "xxxxxxxx"
  const auto recorded_item = [](const std::string& name, const std::string& content,
                                const std::optional<std::string>& recorded_prefix) {
    // No file from item() here: the content under test is written below instead.
    const std::int64_t id = item(name, 10, false);
    fs::create_directories("data/local");
    testing::write_text("data/local/" + name + ".aes", content);
    Connection connection = open_node_database();
    const Value iv = *query_one("SELECT iv FROM data_owned WHERE id = ?", {id});
    // Every item gets the same digest text, so the length of 100 and the prefix are what tell the
    // copies apart.
    record_item_digest(connection, id, std::get<std::int64_t>(iv), {std::string(64, '0'), 100},
                       recorded_prefix);
    // offer() is not given this connection, so the record is committed before it runs.
    connection.commit();
    return id;
  };
  recorded_item("shorter", whole.substr(1), prefix);
  recorded_item("longer", whole + "x", prefix);
  recorded_item("first byte flipped", "y" + whole.substr(1), prefix);
  // The prefix covers eight bytes, so index 7 is the last one compared. The length stays 100,
  // leaving the prefix as the sole difference.
  recorded_item("last prefix byte flipped", whole.substr(0, 7) + "y" + whole.substr(8), prefix);
  EXPECT_EQ(offer("stranger"), 0);
  // The second copy also starts with "y", yet it is good: without a recorded prefix there is just
  // the length to compare.
  const std::set<std::int64_t> good = {recorded_item("whole", whole, prefix),
                                       recorded_item("no prefix", "y" + whole.substr(1), {})};
  std::set<std::int64_t> offered;
  for (int i = 0; i < 100; ++i) offered.insert(offer("stranger"));
  EXPECT_EQ(offered, good);
  EXPECT_EQ(take_output(), "");
}

// A limit of 1 kB means 1024 bytes inclusive: 1025 is turned down, 1024 gets the first item, whose
// id is 1.
TEST_F(OfferTest, RefusedExchangeOffersNothingAndLogsNothing) {
  std::vector<std::string> logged;
  util::set_log_sink(
      [&logged](util::LogLevel, std::string_view line) { logged.emplace_back(line); });
  item("a", 10);
  update("UPDATE configuration_int SET value = 1 WHERE name = 'swicharoo_file_maxsize_kb'");
  EXPECT_EQ(offer("stranger", 1025), 0);
  EXPECT_EQ(offer("stranger", 1024), 1);
  // The sink holds a reference to the local vector, so it is removed before that vector goes away.
  util::set_log_sink(nullptr);
  EXPECT_TRUE(logged.empty());
}

TEST_F(OfferTest, EveryItemCanBeDrawn) {
  std::set<std::int64_t> items;
  for (const char* name : {"a", "b", "c"}) items.insert(item(name, 10));
  std::set<std::int64_t> offered;
  // Stops once all three ids were seen. With an even draw, 200 tries would miss one of them about
  // once in 10^34 runs.
  for (int i = 0; i < 200 && offered.size() < items.size(); ++i) offered.insert(offer("x"));
  EXPECT_EQ(offered, items);
}

// With many items and one in need, the draws of the older search mostly miss it: the exchange's
// search finds it every time.
TEST_F(OfferTest, TheExchangesSearchFindsTheOneItemInNeedAmongMany) {
  const std::int64_t peer = add_node("10.0.0.1", "1", "peer");
  const std::int64_t other = add_node("10.0.0.2", "1", "other");
  std::int64_t needy = 0;
  for (int i = 0; i < 200; ++i) {
    const std::int64_t id = item("i" + std::to_string(i), 1);
    if (i == 137) {
      needy = id;
    } else {
      finger_at(i % 2 == 0 ? peer : other, id, 1);
    }
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(offer_current("peer"), needy);
  finger_at(other, needy, 1);
  EXPECT_EQ(offer_current("peer"), 0);
}

// Only fingers of the item's current version count, and a stale finger at the peer makes the
// item due there (the holder replaces its copy), whatever the item's other fingers.
TEST_F(OfferTest, TheExchangesSearchCountsOnlyCurrentFingersAndRefreshesStaleOnes) {
  const std::int64_t peer = add_node("10.0.0.1", "1", "peer");
  const std::int64_t other = add_node("10.0.0.2", "1", "other");
  const std::int64_t third = add_node("10.0.0.3", "1", "third");
  struct Case {
    std::string what;
    std::int64_t version;  // the item's
    std::int64_t wanted;
    std::vector<std::int64_t> peer_fingers;  // versions of the peer's fingers of it
    std::vector<std::int64_t> other_fingers;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"enough fingers elsewhere", 1, 2, {}, {1, 1}, false},
      {"only stale fingers elsewhere: none current", 2, 2, {}, {1, 1}, true},
      {"newer fingers elsewhere than the item's version do not count", 2, 1, {}, {3}, true},
      {"a current finger at the peer", 2, 5, {2}, {}, false},
      {"a stale finger at the peer, enough current elsewhere", 2, 1, {1}, {2}, true},
      {"a stale and a current finger at the peer", 2, 5, {1, 2}, {}, false},
      {"a stale finger at the peer, none wanted", 3, 0, {2}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    update("DELETE FROM finger");
    update("DELETE FROM data_owned");
    fs::remove_all("data/local");
    const std::int64_t id = item("x", c.wanted);
    publish_version(id, c.version);
    for (const std::int64_t version : c.peer_fingers) finger_at(peer, id, version);
    for (std::size_t i = 0; i < c.other_fingers.size(); ++i) {
      finger_at(i == 0 ? other : third, id, c.other_fingers[i]);
    }
    EXPECT_EQ(offer_current("peer"), c.offered ? id : 0);
  }
}

// Stale fingers at the peer first, then the items missing the most current fingers, then by id;
// an item that cannot go out (no file, a refusal) gives way to the next.
TEST_F(OfferTest, TheExchangesSearchOffersInItsOrder) {
  const std::int64_t peer = add_node("10.0.0.1", "1", "peer");
  const std::int64_t other = add_node("10.0.0.2", "1", "other");
  const std::int64_t missing_one = item("missing-one", 2);
  finger_at(other, missing_one, 1);
  const std::int64_t missing_three = item("missing-three", 3);
  const std::int64_t also_three = item("also-three", 3);
  const std::int64_t stale = item("stale", 1);
  publish_version(stale, 2);
  finger_at(peer, stale, 1);
  const std::int64_t stale_without_file = item("stale-without-file", 1, false);
  publish_version(stale_without_file, 2);
  finger_at(peer, stale_without_file, 1);
  for (const std::int64_t want : {stale, missing_three, also_three, missing_one}) {
    EXPECT_EQ(offer_current("peer"), want);
    // Raised to the current version: the peer now holds it as wanted.
    update("DELETE FROM finger WHERE nodeid = ? AND dataid = ?", {peer, want});
    finger_at(peer, want, want == stale ? 2 : 1);
  }
  EXPECT_EQ(offer_current("peer"), 0);
  EXPECT_EQ(take_output(), "");
}

TEST_F(OfferTest, TheExchangesSearchOffersNothingForAFileTheDecisionRefuses) {
  std::vector<std::string> logged;
  util::set_log_sink(
      [&logged](util::LogLevel, std::string_view line) { logged.emplace_back(line); });
  item("small", 10);
  update("UPDATE configuration_int SET value = 1 WHERE name = 'swicharoo_file_maxsize_kb'");
  update("UPDATE configuration_string SET value = 'MAX_DOUBLE' WHERE name = 'swicharoo_policy'");
  update("UPDATE configuration_int SET value = 0 WHERE name = 'swicharoo_minsize_accept_all'");
  EXPECT_EQ(offer_current("stranger", 1025), 0);
  EXPECT_EQ(offer_current("stranger", 201), 0);  // more than twice the 100 bytes of its file
  const std::int64_t large = item("large", 10);
  fs::resize_file("data/local/large.aes", 101);
  EXPECT_EQ(offer_current("stranger", 201), large);
  EXPECT_EQ(offer_current("stranger", 200), 1);
  util::set_log_sink(nullptr);
  EXPECT_TRUE(logged.empty());
}

}  // namespace
}  // namespace karvelt::store
