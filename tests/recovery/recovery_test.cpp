// Recovery bundles: the node's owned data brought back from a bundle after the node is lost,
// bundles refused whole when changed, opened wrongly or clashing, and the payload parser.
#include "karvelt/recovery/recovery.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "karvelt/crypto/identity_files.h"
#include "karvelt/publish/extract_data.h"
#include "karvelt/publish/folder_package.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/recovery/recovery_internal.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/store/item_source.h"
#include "karvelt/store/locator.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/test_keys.h"

namespace karvelt::recovery {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// At 21 characters this passes the minimum of 12 that export enforces.
constexpr std::string_view kPassphrase = "correct horse battery";
// Cheap enough for tests; production exports never use it.
constexpr crypto::ScryptCost kTestCost{10, 8, 1};

// The multiplier alone would repeat the sequence after 256 bytes; i / 977 shifts it by one more at
// each multiple of 977, so blocks of a large item differ. With seed 7, byte 0 is 7, byte 1 is 138
// and byte 977 is 251, where it would be 250 without the shift.
std::string pattern(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>((i * 131 + seed + i / 977) & 0xff);
  return data;
}

// Collects the whole item in memory and returns it as a string. The verification result is passed
// on only when the caller gives a place for it, so plain content checks can leave it out.
std::string extracted(std::string_view name, publish::Verification* verification = nullptr) {
  util::BytesSink sink;
  const publish::Verification result = publish::extract_item(name, sink);
  if (verification != nullptr) *verification = result;
  return {sink.bytes().begin(), sink.bytes().end()};
}

// A placeholder binds values, not column names, so the column is joined into the SQL text and has
// to come from the test itself. The item must exist and the column must hold an integer: the
// result is dereferenced and unpacked without a check.
std::int64_t column(std::string_view name, const std::string& column_name) {
  return std::get<std::int64_t>(*store::query_one(
      "SELECT " + column_name + " FROM data_owned WHERE name = ?", {std::string(name)}));
}

std::int64_t count(const std::string& table) {
  return std::get<std::int64_t>(*store::query_one("SELECT COUNT(*) FROM " + table));
}

Bytes read_bytes(const fs::path& file) { return to_bytes(read_text(file)); }

void write_bytes(const fs::path& file, const Bytes& bytes) {
  write_text(file, std::string(bytes.begin(), bytes.end()));
}

// Gives each test a new node with a 2048-bit identity and a path for its bundle. The bundle lies
// in "saved", beside the node's data and database, so a test can delete those and still import
// from it.
class RecoveryTest : public testing::FreshNodeDatabaseTest {
 protected:
  void SetUp() override {
    FreshNodeDatabaseTest::SetUp();
    // This cost is what exports write and also the ceiling that imports accept, so a header asking
    // for more than N = 2^10 is refused while it is set. It stays in force until it is cleared,
    // which TearDown does before the next test.
    internal::set_kdf_cost_for_testing(kTestCost);
    keys_ = testing::test_key_pair(2048);
    store::set_rsa_hex_keys(keys_.privkey, keys_.pubkey);
    take_output();
    bundle_ = dir() / "saved" / "node.bundle";
    fs::create_directory(dir() / "saved");
  }
  void TearDown() override {
    internal::set_kdf_cost_for_testing(std::nullopt);
    FreshNodeDatabaseTest::TearDown();
  }

  void publish(const std::string& name, const std::string& data) {
    write_text(name + ".src", data);
    ASSERT_TRUE(publish::insert_our_data(name, "", name + ".src"));
    take_output();
  }

  // Makes `folder` (under the test folder) the module and working directory.
  static fs::path enter(const fs::path& folder) {
    // An existing folder is accepted here, so the same call also leads back to dir(). Module path
    // and working directory move together because the tests write their source files under
    // relative names.
    fs::create_directories(folder);
    store::set_module_path(folder);
    fs::current_path(folder);
    return folder;
  }

  // Imports the bundle into a folder that holds no node and expects the refusal `message`,
  // with nothing written there.
  void expect_refused_into_empty_folder(const fs::path& bundle, std::string_view passphrase,
                                        const std::string& message) {
    const fs::path empty = enter(dir() / "empty");
    try {
      import_recovery_bundle(bundle, passphrase);
      ADD_FAILURE() << "imported";
    } catch (const RecoveryError& error) {
      EXPECT_EQ(error.what(), message);
    }
    // The callers loop over many bundles and reuse this one folder, so it must still be empty for
    // the next case to count as an import without a node.
    EXPECT_TRUE(fs::is_empty(empty));
    // Without this step the caller's next publish or export would work in the empty folder instead
    // of on its own node.
    enter(dir());
  }

  testing::HexKeyFixture keys_;
  fs::path bundle_;
};

// Publishes two plain items and a folder package, exports, deletes data and database, then imports
// into another folder. The bundle brings back keys, counters, settings, holders and sources; the
// item contents come from copies set aside before the deletion.
TEST_F(RecoveryTest, ALostNodeComesBackFromItsBundleAndTheHeldCopies) {
  publish("small", "a few bytes");
  publish("large", pattern(3 << 20, 7));
  fs::create_directories(dir() / "photos" / "trip");
  write_text(dir() / "photos" / "a.jpg", pattern(5000, 1));
  write_text(dir() / "photos" / "trip" / "b.jpg", pattern(7000, 2));
  publish::insert_folder("photos", dir().string(), "photos", "", true);
  // Publishing "small" again moves its counters past the first version, so the bundle has to carry
  // the current row and not a starting state.
  publish("small", "a few bytes, second version");
  store::insert_node("10.0.0.7", "46007", "holder-key");
  const std::int64_t holder = store::get_nodeid("holder-key");
  store::insert_finger(holder, *store::get_link_dataid_by_name("large"));
  store::set_item_source(*store::get_link_dataid_by_name("photos"), "/home/bob/photos");
  store::set_configuration_value("unsecure_nick_name", std::string("Bob"));
  store::set_configuration_value("port", std::int64_t{47000});
  take_output();

  std::map<std::string, std::string> data;
  // Contents and counters are noted before the export, because nothing is left to read them from
  // once the node is deleted.
  std::map<std::string, std::int64_t> next_safe_iv;
  for (const std::string name : {"small", "large", "photos"}) {
    data[name] = extracted(name);
    next_safe_iv[name] = column(name, "next_safe_iv");
  }
  const BundleCounts counts = export_recovery_bundle(bundle_, kPassphrase);
  EXPECT_EQ(counts.items, 3);
  EXPECT_EQ(counts.fingers, 1);
  EXPECT_EQ(counts.nodes, 1);
#ifndef _WIN32  // Windows keeps an ACL in place of a mode
  struct stat info {};
  ASSERT_EQ(::stat(bundle_.c_str(), &info), 0);
  // The bundle contains the private key, even if sealed, so group and others get no access. The
  // mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
#endif

  // The holders keep their copies; the node itself is lost.
  fs::copy(dir() / "data" / "local", dir() / "saved" / "held");
  fs::remove_all(dir() / "data");
  fs::remove(dir() / "karvelt.db");

  const fs::path again = enter(dir() / "again");
  const ImportResult result = import_recovery_bundle(bundle_, kPassphrase);
  take_output();
  EXPECT_TRUE(result.made_node);
  EXPECT_EQ(result.added.items, 3);
  EXPECT_EQ(result.added.fingers, 1);
  EXPECT_EQ(result.added.nodes, 1);
  EXPECT_EQ(read_text(again / "secret_key"), keys_.privkey);
  EXPECT_EQ(read_text(again / "public_key"), keys_.pubkey);
#ifndef _WIN32
  ASSERT_EQ(::stat((again / "secret_key").c_str(), &info), 0);
  // The imported key file holds the private key in the clear, so it needs the same mode as the
  // bundle.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
#endif
  EXPECT_EQ(store::get_rsa_hex_keys()->pubkey, keys_.pubkey);
  EXPECT_EQ(store::setting_text(*store::get_configuration_value("unsecure_nick_name")), "Bob");
  EXPECT_EQ(store::setting_text(*store::get_configuration_value("port")), "47000");
  EXPECT_EQ(store::get_nodeid("holder-key"), 1);
  // Items are looked up by name again, since ids noted on the lost node need not hold in the new
  // database.
  EXPECT_EQ(store::get_all_fingers(store::get_link_dataid_by_name("large")).size(), 1U);
  EXPECT_EQ(store::get_item_source(*store::get_link_dataid_by_name("photos")), "/home/bob/photos");
  EXPECT_EQ(store::get_item_source(*store::get_link_dataid_by_name("large")), std::nullopt);

  // The import has to have made data/local but put no item files there: fs::copy without options
  // fails on a missing folder as well as on a file that already exists.
  for (const auto& entry : fs::directory_iterator(dir() / "saved" / "held")) {
    fs::copy(entry.path(), again / "data" / "local" / entry.path().filename());
  }
  for (const auto& [name, bytes] : data) {
    SCOPED_TRACE(name);
    publish::Verification verification = publish::Verification::kUnverified;
    EXPECT_EQ(extracted(name, &verification), bytes);
    EXPECT_EQ(verification, publish::Verification::kVerified);
    // Only the next free counter jumps. The row's iv must stay as exported, since the held file
    // was encrypted from it and would not decipher from any other start; the extraction above
    // depends on that.
    EXPECT_EQ(column(name, "next_safe_iv"), next_safe_iv[name] + kImportedCounterJump);
  }

  // The next version is encrypted past every range the lost node may have used after export.
  publish("small", "a third version, after the loss");
  // Encrypting other data from counters already used under the same key would repeat the
  // keystream. The lost node might have published after its export, so the new version has to
  // start at the jumped counter, not at the exported one.
  EXPECT_EQ(column("small", "iv"), next_safe_iv["small"] + kImportedCounterJump);
  EXPECT_EQ(extracted("small"), "a third version, after the loss");
}

// A bundle exported while the same items are being published holds, for each item, the key,
// counter start and digest of one committed version: that version's item file extracts verified.
TEST_F(RecoveryTest, AnExportBesidePublicationsHoldsOneCommittedVersionOfEachItem) {
  const std::vector<std::string> names = {"a", "b"};
  fs::create_directory(dir() / "saved" / "held");
  std::map<std::string, std::string> content_at;  // "<name>.<iv>" -> the data of that version
  // Publishes one version and keeps what is needed to recognise it later: its item file and its
  // plain data, both filed under the item's name and counter start, such as "a.0" if the first
  // version starts at 0.
  const auto publish_version = [&](const std::string& name, int round) {
    const std::string data = name + " at round " + std::to_string(round);
    write_text(name + ".src", data);
    ASSERT_TRUE(publish::insert_our_data(name, "", name + ".src"));
    const std::string version = name + "." + std::to_string(column(name, "iv"));
    // The next round replaces the file in data/local, so it is set aside at once. copy_file fails
    // if the target exists, so two versions that shared a counter start would not pass unnoticed.
    fs::copy_file(dir() / "data" / "local" / (name + ".aes"),
                  dir() / "saved" / "held" / (version + ".aes"));
    content_at[version] = data;
  };
  // Both items exist before the first export, so the bundles all have a version of each to offer.
  for (const std::string& name : names) publish_version(name, 0);

  std::atomic<bool> published{false};
  std::thread publisher([&] {
    for (int round = 1; round <= 12; ++round) {
      for (const std::string& name : names) publish_version(name, round);
    }
    published = true;
  });
  std::vector<fs::path> bundles;
  // Exports go on until the publisher is done, but at least three are made even if it finishes
  // first. The flag is atomic because it is set on the other thread.
  while (!published || bundles.size() < 3) {
    bundles.push_back(dir() / "saved" / ("node-" + std::to_string(bundles.size()) + ".bundle"));
    export_recovery_bundle(bundles.back(), kPassphrase);
  }
  // The join has to come before what follows: content_at has no lock, and enter() changes the
  // working directory of the whole process, in which the publisher writes its source files.
  publisher.join();
  take_output();

  for (std::size_t i = 0; i < bundles.size(); ++i) {
    SCOPED_TRACE(bundles[i].filename().string());
    const fs::path node = enter(dir() / ("again-" + std::to_string(i)));
    import_recovery_bundle(bundles[i], kPassphrase);
    for (const std::string& name : names) {
      // The imported counter start tells which version the bundle caught. Had the export mixed the
      // counter of one version with the key or digest of another, the file chosen here would not
      // extract to the noted data as verified.
      const std::string version = name + "." + std::to_string(column(name, "iv"));
      ASSERT_TRUE(content_at.contains(version)) << version;
      fs::copy_file(dir() / "saved" / "held" / (version + ".aes"),
                    node / "data" / "local" / (name + ".aes"));
      publish::Verification verification = publish::Verification::kUnverified;
      EXPECT_EQ(extracted(name, &verification), content_at[version]);
      EXPECT_EQ(verification, publish::Verification::kVerified);
    }
    take_output();
  }
  enter(dir());
}

// Changes one byte at a time and expects the folder to stay empty. Header values that can be
// judged without a key get their own message; the other changes end in the same message as a wrong
// passphrase, since opening fails alike for both.
TEST_F(RecoveryTest, ChangedBundlesAndWrongPassphrasesAreRefusedWhole) {
  publish("item", "data");
  export_recovery_bundle(bundle_, kPassphrase);
  const Bytes original = read_bytes(bundle_);
  const std::string name = "[" + bundle_.string() + "]";
  const std::string unopened =
      name + " cannot be opened: wrong passphrase, or the file was changed";
  // flip is XORed into the byte at offset. The header starts from N = 2^10, r = 8, p = 1: 10 ^ 1 =
  // 11 exceeds the test ceiling, and 1 ^ 1 = 0 is no valid p. But 10 ^ 2 = 8 and 8 ^ 12 = 4 stay
  // within the limits, so a different key is derived and opening fails. Offset size - 17 is the
  // last payload byte, just ahead of a 16-byte tag.
  const struct {
    const char* part;
    std::size_t offset;
    std::uint8_t flip;
    std::string message;
  } cases[] = {
      {"magic", 0, 0x01, name + " is not a recovery bundle"},
      {"format", 9, 0x03,
       name + " is a recovery bundle of format 2 (key derivation 1), which "
              "this program cannot read"},
      {"key derivation", 10, 0x03,
       name + " is a recovery bundle of format 1 (key derivation 2), "
              "which this program cannot read"},
      {"N above the ceiling", 11, 0x01,
       name + " asks for a key derivation beyond the limits (scrypt N = 2^11, r = 8, p = 1)"},
      {"N below", 11, 0x02, unopened},
      {"r", 15, 0x0c, unopened},
      {"p", 19, 0x01,
       name + " asks for a key derivation beyond the limits (scrypt N = 2^10, r = 8, "
              "p = 0)"},
      {"salt", 20, 0x80, unopened},
      {"nonce", 40, 0x01, unopened},
      {"payload", 48, 0x01, unopened},
      {"payload end", original.size() - 17, 0x40, unopened},
      {"tag", original.size() - 1, 0x01, unopened},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    // Each case starts from the untouched bytes, so a refusal is due to its own change and not to
    // one left from an earlier case.
    Bytes changed = original;
    changed[c.offset] ^= c.flip;
    write_bytes(bundle_, changed);
    expect_refused_into_empty_folder(bundle_, kPassphrase, c.message);
  }
  write_bytes(bundle_, original);
  // The untouched bundle with one more character in the passphrase: the message must not tell this
  // apart from a changed file.
  expect_refused_into_empty_folder(bundle_, "correct horse battery.", unopened);
  // The magic is intact, but 60 bytes cannot hold the 48 bytes ahead of the payload and a 16-byte
  // tag, so the length alone has to refuse it.
  write_bytes(bundle_, Bytes(original.begin(), original.begin() + 60));
  expect_refused_into_empty_folder(bundle_, kPassphrase, name + " is not a recovery bundle");
}

TEST_F(RecoveryTest, HeaderCostsBeyondTheLimitsAreRefusedBeforeDeriving) {
  publish("item", "data");
  export_recovery_bundle(bundle_, kPassphrase);
  // The real limits, not the test ceiling.
  internal::set_kdf_cost_for_testing(std::nullopt);
  const Bytes original = read_bytes(bundle_);
  // scrypt needs about 128 * N * r bytes, and its work grows with p as well. The first three cases
  // pass one bound each with the other values small. {20, 8, 1} comes to 128 * 2^20 * 8 bytes,
  // while {17, 15, 3} is refused for the product with p. A logarithm of 0 means N = 1, and scrypt
  // requires N above 1.
  const struct {
    std::uint8_t log2_n;
    std::uint8_t r;
    std::uint8_t p;
  } cases[] = {
      {21, 1, 1},   // N
      {10, 17, 1},  // r
      {10, 1, 5},   // p
      {20, 8, 1},   // memory: 1 GiB
      {17, 15, 3},  // work: 240 MiB, three times over
      {0, 8, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.log2_n) + " " + std::to_string(c.r) + " " + std::to_string(c.p));
    Bytes changed = original;
    // The header stores N as its base-2 logarithm at byte 11; r and p have their low bytes at 15
    // and 19.
    changed[11] = c.log2_n;
    changed[15] = c.r;
    changed[19] = c.p;
    write_bytes(bundle_, changed);
    try {
      import_recovery_bundle(bundle_, kPassphrase);
      ADD_FAILURE() << "imported";
    } catch (const RecoveryError& error) {
      // The full message names the refused values, which differ by case, so only the shared phrase
      // is looked for.
      EXPECT_NE(std::string(error.what()).find("beyond the limits"), std::string::npos);
    }
  }
}

// Imports one bundle three times into the node that made it: refused while keys clash, accepted
// once they agree, and refused again after the node's identity is replaced.
TEST_F(RecoveryTest, AnExistingNodeGainsWhatItLacksAndRefusesClashes) {
  publish("kept", "kept data");
  publish("lost", "lost data");
  publish("clash", "clash data");
  store::insert_node("10.0.0.7", "46007", "holder-key");
  store::insert_finger(store::get_nodeid("holder-key"), *store::get_link_dataid_by_name("lost"));
  const std::int64_t lost_next = column("lost", "next_safe_iv");
  export_recovery_bundle(bundle_, kPassphrase);
  // Removing the item and its finger gives the import something to add. The holder's node row
  // stays, which is why the later counts show a finger added but no node.
  store::update("DELETE FROM finger");
  store::update("DELETE FROM data_owned WHERE name = 'lost'");
  // Set after the export, so the check further down shows that an import leaves a setting of the
  // existing node alone.
  store::set_configuration_value("unsecure_nick_name", std::string("Carol"));
  const auto key_of = [](const char* name) {
    return std::get<std::string>(
        *store::query_one("SELECT key FROM data_owned WHERE name = ?", {std::string(name)}));
  };
  const std::string clash_key = key_of("clash");
  const std::string kept_key = key_of("kept");
  // Both keys stay well-formed at 64 digits but differ from the bundle's, so the refusal must come
  // from the comparison and has to name both items instead of stopping at the first.
  store::update("UPDATE data_owned SET key = ? WHERE name = 'clash'", {std::string(64, 'a')});
  store::update("UPDATE data_owned SET key = ? WHERE name = 'kept'", {std::string(64, 'b')});

  try {
    import_recovery_bundle(bundle_, kPassphrase);
    ADD_FAILURE() << "imported";
  } catch (const RecoveryError& error) {
    EXPECT_STREQ(error.what(),
                 "the node holds items of the bundle under another key: [kept], [clash]");
  }
  // "lost" clashes with nothing, yet it must be absent too: one clash refuses the whole bundle.
  EXPECT_FALSE(store::get_link_dataid_by_name("lost"));

  store::update("UPDATE data_owned SET key = ? WHERE name = 'clash'", {clash_key});
  // The same key bytes in another spelling are the same key.
  store::update("UPDATE data_owned SET key = upper(?) || char(10) WHERE name = 'kept'", {kept_key});
  // Now "kept" and "clash" count as present and only "lost" is added. Its counter must jump like
  // that of an item on a new node, as its old ranges may have been used since the export.
  const ImportResult result = import_recovery_bundle(bundle_, kPassphrase);
  EXPECT_FALSE(result.made_node);
  EXPECT_EQ(result.added.items, 1);
  EXPECT_EQ(result.items_present, 2);
  EXPECT_EQ(result.added.nodes, 0);
  EXPECT_EQ(result.added.fingers, 1);
  EXPECT_EQ(column("lost", "next_safe_iv"), lost_next + kImportedCounterJump);
  EXPECT_EQ(extracted("lost"), "lost data");
  EXPECT_EQ(store::setting_text(*store::get_configuration_value("unsecure_nick_name")), "Carol");
  // The identity matched the bundle's, so no second key row may appear.
  EXPECT_EQ(count("rsa"), 1);

  // Only the identity differs from the import that just succeeded, so the refusal can come from
  // nothing else.
  const testing::HexKeyFixture other = testing::test_key_pair(4096);
  store::set_rsa_hex_keys(other.privkey, other.pubkey);
  try {
    import_recovery_bundle(bundle_, kPassphrase);
    ADD_FAILURE() << "imported";
  } catch (const RecoveryError& error) {
    EXPECT_STREQ(error.what(), "the bundle belongs to another node identity than this node's");
  }
}

// Covers two refusals that need a bundle or folder made by hand: a counter with no room for the
// jump, and a key file that belongs to someone else's identity.
TEST_F(RecoveryTest, ImportsThatWouldBreakARuleWriteNothing) {
  internal::BundleContents contents;
  contents.privkey = keys_.privkey;
  contents.pubkey = keys_.pubkey;
  // The values go by position, as in item_fields below: the sixth is iv and the seventh the next
  // free counter. The latter is one too high, since adding kImportedCounterJump would give
  // INT64_MAX + 1, which a signed 64-bit counter cannot hold.
  contents.items.push_back({std::int64_t{1}, std::string("edge"), std::int64_t{0}, std::string("f"),
                            std::string(64, '1'), std::int64_t{0},
                            INT64_MAX - kImportedCounterJump + 1, std::monostate{}, std::int64_t{1},
                            std::int64_t{0}, std::int64_t{10}, std::monostate{}, std::int64_t{0}});
  const Bytes payload = internal::encode_payload(contents);
  write_bytes(bundle_, internal::seal_bundle(payload, kPassphrase, kTestCost));
  expect_refused_into_empty_folder(
      bundle_, kPassphrase,
      "the counter of item [edge] in [" + bundle_.string() + "] cannot move 2^48 blocks on");

  // Without the item the bundle itself is importable, so the key file in the folder is the only
  // ground left for a refusal.
  contents.items.clear();
  write_bytes(bundle_,
              internal::seal_bundle(internal::encode_payload(contents), kPassphrase, kTestCost));
  const fs::path foreign = enter(dir() / "foreign");
  write_text(foreign / "secret_key", "another key");
  try {
    import_recovery_bundle(bundle_, kPassphrase);
    ADD_FAILURE() << "imported";
  } catch (const RecoveryError& error) {
    EXPECT_EQ(error.what(), "secret_key in " + foreign.string() +
                                " holds another key: move it away before importing");
  }
  // The key file has to be checked before a database is created, or a refused import would leave
  // half a node behind.
  EXPECT_FALSE(fs::exists(foreign / "karvelt.db"));
  EXPECT_EQ(read_text(foreign / "secret_key"), "another key");
}

TEST_F(RecoveryTest, ExportRefusesShortPassphrasesNodesWithoutIdentityAndHugeBundles) {
  // The limit counts characters, not bytes: the second passphrase would pass a byte count at 22
  // but has 11 characters. "twelve chars" sits exactly on the limit and is accepted.
  const struct {
    std::string passphrase;
    bool accepted;
  } cases[] = {
      {"eleven char", false},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       false},  // 11 characters in 22 bytes
      {"twelve chars", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.passphrase);
    // Clears what an earlier case may have written, so the existence check speaks for this case;
    // removing a file that is not there is no error. The accepted case comes last because its
    // bundle is needed further down.
    fs::remove(bundle_);
    if (c.accepted) {
      EXPECT_NO_THROW(export_recovery_bundle(bundle_, c.passphrase));
      continue;
    }
    try {
      export_recovery_bundle(bundle_, c.passphrase);
      ADD_FAILURE() << "exported";
    } catch (const RecoveryError& error) {
      EXPECT_STREQ(error.what(), "the passphrase is shorter than 12 characters");
    }
    EXPECT_FALSE(fs::exists(bundle_));
  }

  // The file name alone is as long as a whole bundle may be, so the record around it already
  // exceeds the limit. The row is inserted directly, as no item file is needed for an export.
  store::update(
      "INSERT INTO data_owned (name, key, originalfilename) VALUES (?, ?, ?)",
      {std::string("huge"), std::string(64, '2'), std::string(internal::kMaxBundleBytes, 'x')});
  try {
    export_recovery_bundle(bundle_, kPassphrase);
    ADD_FAILURE() << "exported";
  } catch (const RecoveryError& error) {
    EXPECT_EQ(error.what(), "the node's recovery bundle would be larger than a bundle may be (" +
                                std::to_string(internal::kMaxBundleBytes) + " bytes)");
  }
  // resize_file needs an existing file and grows the bundle left by the accepted passphrase. One
  // byte past the limit must be refused for its size, not as a bundle that cannot be opened.
  fs::resize_file(bundle_, internal::kMaxBundleBytes + 1);
  expect_refused_into_empty_folder(bundle_, kPassphrase,
                                   "[" + bundle_.string() +
                                       "] is larger than a recovery bundle may be (" +
                                       std::to_string(internal::kMaxBundleBytes) + " bytes)");

  // The huge item is still stored, so this message also shows that the identity is looked up
  // before the size is refused.
  store::update("DELETE FROM rsa");
  try {
    export_recovery_bundle(bundle_, kPassphrase);
    ADD_FAILURE() << "exported";
  } catch (const crypto::MissingIdentityError& error) {
    EXPECT_STREQ(error.what(), "no identity key pair is stored: run karvelt-setup");
  }
}

// ---- Payload ------------------------------------------------------------------------------

Bytes record(char kind, const std::vector<Bytes>& fields) {
  // A record is its kind, its field count in one byte, and then the fields end to end. It carries
  // no length of its own, so a parser finds the next record only by reading each field correctly.
  Bytes out = {static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(fields.size())};
  for (const Bytes& field : fields) out.insert(out.end(), field.begin(), field.end());
  return out;
}
// Type 3, a four-byte length with the highest byte first, then the text. Only the lowest length
// byte is filled, so the text may have at most 255 bytes. "priv" becomes 3, 0, 0, 0, 4 and its
// four letters, 9 bytes in all.
Bytes text_field(std::string_view text) {
  Bytes out = {3, 0, 0, 0, static_cast<std::uint8_t>(text.size())};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}
// Type 1 and eight bytes with the highest first, so these helpers cover values from 0 to 255.
Bytes int_field(std::uint8_t value) { return {1, 0, 0, 0, 0, 0, 0, 0, value}; }
// Type 0 stands alone, with no length or data after it.
const Bytes kNullField = {0};

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Takes 2 + 9 + 8 = 19 bytes, which the offsets in the expected messages rest on: a record placed
// after it starts at byte 19 and its first field at byte 21.
const Bytes kIdentity = record('K', {text_field("priv"), text_field("pub")});
const std::string kKey(64, 'c');

// Fills the id, name, key and the two counters and leaves the other eight of the 13 fields null,
// which the parser accepts.
std::vector<Bytes> item_fields(std::uint8_t id, std::string_view name, std::string_view key,
                               std::uint8_t iv, std::uint8_t next) {
  return {int_field(id), text_field(name), kNullField, kNullField, text_field(key),
          int_field(iv), int_field(next),  kNullField, kNullField, kNullField,
          kNullField,    kNullField,       kNullField};
}
Bytes item(std::uint8_t id, std::string_view name, std::string_view key = kKey, std::uint8_t iv = 0,
           std::uint8_t next = 1) {
  return record('D', item_fields(id, name, key, iv, next));
}
// Item 1 "a" with the field at `column` (from 0) replaced by `field`.
Bytes item_with(std::size_t column, const Bytes& field) {
  std::vector<Bytes> fields = item_fields(1, "a", kKey, 0, 1);
  // column counts from 0 while the messages count from 1, so replacing column 6 is reported as
  // field 7.
  fields.at(column) = field;
  return record('D', fields);
}
Bytes node(std::uint8_t id) {
  return record('N', {int_field(id), kNullField, kNullField, kNullField, kNullField, kNullField,
                      kNullField, kNullField, kNullField, kNullField});
}
// The second and third fields are references: the parser requires a node and an item with these
// ids in the same payload.
Bytes finger(std::uint8_t node_id, std::uint8_t item_id) {
  return record('F', {kNullField, int_field(node_id), int_field(item_id), kNullField, kNullField,
                      kNullField, kNullField, kNullField, kNullField});
}

// Sends a value of each kind through encoding and decoding. The comparison covers the type as well
// as the value, so an empty text must not come back as null, nor a blob as text.
TEST(RecoveryPayloadTest, ValuesComeBackAsStored) {
  internal::BundleContents contents;
  contents.privkey = "priv";
  contents.pubkey = "pub";
  contents.text_settings = {{std::string("nick"), std::string("")},
                            {std::string("blob"), Bytes{0, 1, 255}}};
  contents.int_settings = {{std::string("port"), std::int64_t{-5}},
                           {std::string("ratio"), 0.25},
                           {std::string("none"), std::monostate{}}};
  const internal::BundleContents back =
      internal::decode_payload(internal::encode_payload(contents));
  EXPECT_EQ(back.privkey, "priv");
  EXPECT_EQ(back.pubkey, "pub");
  EXPECT_EQ(back.text_settings, contents.text_settings);
  EXPECT_EQ(back.int_settings, contents.int_settings);
}

// Apart from the payloads that are empty, cut or lacking an identity, each case puts a valid
// identity first and then one fault, so the parser gets past the start and stops at the fault
// under test.
TEST(RecoveryPayloadTest, MalformedPayloadsAreRefusedWithTheirReason) {
  // The order cases pin the sequence of kinds: K comes first and once, S before N, T before F, and
  // F before P. The bytes 2, 0x7f, 0xf0 and zeros are a real number, infinity, offered where a
  // counter must be an integer; type 4 marks a blob. In "counters" the next free counter 4 lies
  // below iv 5.
  const struct {
    const char* what;
    Bytes payload;
    std::string reason;
  } cases[] = {
      {"empty", {}, "it holds no identity key pair"},
      {"cut in a field", Bytes(kIdentity.begin(), kIdentity.end() - 1),
       "the record at byte 0 is cut short"},
      {"unknown kind", join({kIdentity, {'Z', 0}}), "unknown record kind 0x5a at byte 19"},
      {"field count", join({kIdentity, {'S', 1}, text_field("a")}),
       "a S record has 1 fields, not 2"},
      {"field type", join({kIdentity, {'S', 2, 7}}), "unknown field type 0x07 at byte 21"},
      {"wrong type", join({kIdentity, record('S', {int_field(1), kNullField})}),
       "field 1 of a S record is not a text"},
      {"wrong integer",
       join({kIdentity, record('G', {text_field("1"), int_field(0), kNullField, kNullField})}),
       "field 1 of a G record is not an integer"},
      {"real counter", join({kIdentity, item_with(6, {2, 0x7f, 0xf0, 0, 0, 0, 0, 0, 0})}),
       "field 7 of a D record is not an integer"},
      {"blob name", join({kIdentity, item_with(1, {4, 0, 0, 0, 1, 'a'})}),
       "field 2 of a D record is not a text"},
      {"text finger node",
       join({kIdentity, node(2), item(1, "a"),
             record('F', {kNullField, text_field("2"), int_field(1), kNullField, kNullField,
                          kNullField, kNullField, kNullField, kNullField})}),
       "field 2 of a F record is not an integer"},
      {"identity first", node(1), "a N record is out of order"},
      {"identity twice", join({kIdentity, kIdentity}), "a K record is out of order"},
      {"order", join({kIdentity, node(1), record('S', {text_field("a"), kNullField})}),
       "a S record is out of order"},
      {"item name", join({kIdentity, item(1, "a/b")}),
       "the item name [a/b] cannot name an item (it holds \"/\", \"\\\" or a NUL character)"},
      {"key", join({kIdentity, item(1, "a", "00ff")}),
       "the key of item [a] is not 64 hexadecimal digits"},
      {"counters", join({kIdentity, item(1, "a", kKey, 5, 4)}),
       "the counters of item [a] are out of order"},
      {"same name", join({kIdentity, item(1, "a"), item(2, "a")}), "item [a] occurs twice"},
      {"same id", join({kIdentity, node(3), node(3)}), "id 3 of a N record occurs twice"},
      {"finger node", join({kIdentity, item(1, "a"), finger(2, 1)}),
       "a F record points at node id 2, which the bundle lacks"},
      {"finger item", join({kIdentity, node(2), item(1, "a"), finger(2, 9)}),
       "a F record points at item id 9, which the bundle lacks"},
      {"tree item",
       join({kIdentity, item(1, "a"),
             record('T', {int_field(9), int_field(0), text_field(std::string(64, 'e')),
                          int_field(8), text_field(std::string(16, 'e'))})}),
       "a T record points at item id 9, which the bundle lacks"},
      {"source item",
       join({kIdentity, item(1, "a"), record('P', {int_field(9), text_field("/a")})}),
       "a P record points at item id 9, which the bundle lacks"},
      {"source twice",
       join({kIdentity, item(1, "a"), record('P', {int_field(1), text_field("/a")}),
             record('P', {int_field(1), text_field("/b")})}),
       "id 1 of a P record occurs twice"},
      {"source path", join({kIdentity, item(1, "a"), record('P', {int_field(1), kNullField})}),
       "field 2 of a P record is not a text"},
      {"source before finger",
       join({kIdentity, node(2), item(1, "a"), record('P', {int_field(1), text_field("/a")}),
             finger(2, 1)}),
       "a F record is out of order"},
      {"tree after finger",
       join({kIdentity, node(2), item(1, "a"), finger(2, 1),
             record('T', {int_field(1), int_field(0), kNullField, kNullField, kNullField})}),
       "a T record is out of order"},
      {"version item",
       join({kIdentity, item(1, "a"),
             record('V', {int_field(9), int_field(1), int_field(0), kNullField, kNullField})}),
       "a V record points at item id 9, which the bundle lacks"},
      {"text version number",
       join({kIdentity, item(1, "a"),
             record('V', {int_field(1), text_field("1"), int_field(0), kNullField, kNullField})}),
       "field 2 of a V record is not an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      internal::decode_payload(c.payload);
      ADD_FAILURE() << "accepted";
    } catch (const RecoveryError& error) {
      EXPECT_EQ(error.what(), c.reason);
    }
  }
}

TEST(RecoveryPayloadTest, FieldsBeyondTheBoundAreRefused) {
  // Takes 2 + 6 + 1 = 9 bytes and counts as two fields, null included.
  const Bytes setting = record('S', {text_field("a"), kNullField});
  // The identity's 2 fields and two settings' 4 fill a bound of 6; a third setting passes it.
  const Bytes payload = join({kIdentity, setting, setting, setting});
  // Dropping the last 9 bytes removes exactly the third setting. That leaves 2 + 4 = 6 fields, and
  // a payload that just reaches the bound is still accepted.
  EXPECT_EQ(
      internal::decode_payload(Bytes(payload.begin(), payload.end() - 9), 6).text_settings.size(),
      2U);
  try {
    // The third setting brings the total to 8 fields, so the same bound now refuses the payload
    // although each record in it is well formed.
    internal::decode_payload(payload, 6);
    ADD_FAILURE() << "accepted";
  } catch (const RecoveryError& error) {
    EXPECT_STREQ(error.what(), "more than 6 fields");
  }
}

}  // namespace
}  // namespace karvelt::recovery
