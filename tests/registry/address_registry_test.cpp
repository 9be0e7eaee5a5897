#include "karvelt/registry/address_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "karvelt/publish/insert_data.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_translation.h"
#include "karvelt/util/error.h"
#include "tests/publish/item_reader.h"
#include "tests/registry/registry_test_support.h"

namespace karvelt::registry {
namespace {

using testing::address_map;
using testing::item_data;
using testing::item_row;
using testing::read_text;
using testing::registry_rows;
using testing::RegistryRow;
using testing::run_sql;

const std::string kOwn = std::string(testing::kOwnPubkey);

class AddressRegistryTest : public testing::AddressRegistryTest {
 protected:
  static void set_type(std::int64_t id, const store::Value& type) {
    store::update("UPDATE data_owned SET address_translation_file = ? WHERE id = ?", {type, id});
  }
  // The "Name: ..." lines of the insertions printed since the last take.
  std::vector<std::string> published_names() {
    std::vector<std::string> names;
    for (const std::string& line : take_lines()) {
      if (line.starts_with("Name: ")) names.push_back(line.substr(6));
    }
    return names;
  }
};

TEST_F(AddressRegistryTest, NamesAndPaths) {
  EXPECT_EQ(get_translation_folder(), "trans");
  EXPECT_EQ(get_substitution_folder(), "trans");
  EXPECT_EQ(generate_trans_name("doc"), "doc_tr");
  EXPECT_EQ(generate_sub_name("doc"), "doc_sub");
  EXPECT_EQ(generate_trans_file_name("doc"), "doc_tr.atf");
  EXPECT_EQ(generate_sub_file_name("doc"), "doc_sub.atf");
  EXPECT_EQ(get_trans_file_path("doc"), "trans/doc_tr.atf");
  EXPECT_EQ(get_sub_file_path("doc"), "trans/doc_sub.atf");
}

TEST_F(AddressRegistryTest, CreationMakesBothTablesAndLeavesExistingFilesAlone) {
  create_address_registry_files("doc");
  for (const char* file : {"trans/doc_tr.atf", "trans/doc_sub.atf"}) {
    EXPECT_TRUE(load_addresses(file).empty());
    EXPECT_TRUE(load_addresses(file, true).empty());
  }
  add_owned("doc");
  set_addresses("doc", true);
  const std::string before = read_text("trans/doc_tr.atf");
  create_address_registry_files("doc");
  EXPECT_EQ(read_text("trans/doc_tr.atf"), before);

  // A file holding `address` alone stays so: the second table is not added.
  run_sql("half.atf", {"CREATE TABLE address (id INTEGER PRIMARY KEY, pubkey CHAR, ip CHAR, "
                       "port CHAR)"});
  const std::string half = read_text("half.atf");
  create_tr_sub_database_file("half.atf");
  EXPECT_EQ(read_text("half.atf"), half);
  EXPECT_EQ(take_output(), "");
}

TEST_F(AddressRegistryTest, RewriteListsHoldersAndUnpublishedCompanionGetsOwnEntry) {
  const auto id = add_owned("doc");
  add_holder(id, "10.0.0.1", "4001", "key-a");
  add_holder(id, "10.0.0.2", "4002", "key-b");
  create_address_registry_files("doc");

  set_addresses("doc", true);
  EXPECT_EQ(registry_rows("trans/doc_tr.atf", "address"),
            (std::vector<RegistryRow>{{1, kOwn, "127.0.0.1", "46000"},
                                      {2, "key-a", "10.0.0.1", "4001"},
                                      {3, "key-b", "10.0.0.2", "4002"}}));
  // doc_sub is not published yet: only this node's own entry.
  EXPECT_EQ(registry_rows("trans/doc_tr.atf", "other_tr_sub_address"),
            (std::vector<RegistryRow>{{1, kOwn, "127.0.0.1", "46000"}}));
  EXPECT_TRUE(verify_addres_database("doc"));

  // Numbering continues across rewrites, and a new finger makes the file stale.
  set_addresses("doc", true);
  EXPECT_EQ(registry_rows("trans/doc_tr.atf", "address").front().id, 4);
  add_holder(id, "10.0.0.3", "4003", "key-c");
  EXPECT_FALSE(verify_addres_database("doc"));

  // The substitution file lists the holders of doc_tr as the other companion.
  const auto tr_id = add_owned("doc_tr");
  add_holder(tr_id, "10.0.0.9", "4009", "key-t");
  set_addresses("doc", false);
  EXPECT_EQ(get_other_addresses_from_tr_sub_file("trans/doc_sub.atf"),
            address_map({{kOwn, "127.0.0.1", "46000"}, {"key-t", "10.0.0.9", "4009"}}));
  EXPECT_EQ(load_addresses("trans/doc_sub.atf").size(), 4u);
}

TEST_F(AddressRegistryTest, AfarItemListsOnlyItsFingers) {
  const auto id = add_owned("doc");
  store::set_afar_flag("doc", true);
  take_output();
  // Without a translation file the empty map is compared: equal for an afar
  // item without fingers, unequal for any other.
  EXPECT_TRUE(verify_addres_database("doc"));
  add_owned("plain");
  EXPECT_FALSE(verify_addres_database("plain"));

  add_holder(id, "10.0.0.1", "4001", "key-a");
  EXPECT_FALSE(verify_addres_database("doc"));
  create_address_registry_files("doc");
  set_addresses("doc", true);
  EXPECT_EQ(get_addresses_from_translation_file("doc"),
            address_map({{"key-a", "10.0.0.1", "4001"}}));
  EXPECT_TRUE(verify_addres_database("doc"));
}

TEST_F(AddressRegistryTest, TrSubVerificationComparesWithTheNamedItemsHolders) {
  add_owned("doc");
  create_address_registry_files("doc");
  set_addresses("doc", true);
  set_addresses("doc", false);
  EXPECT_TRUE(verify_tr_sub_addresses("doc", true));
  EXPECT_TRUE(verify_tr_sub_addresses("doc", false));
  // A finger of doc itself, not of a companion, makes both answers false.
  add_holder(*store::get_link_dataid_by_name("doc"), "10.0.0.1", "4001", "key-a");
  EXPECT_FALSE(verify_tr_sub_addresses("doc", true));
  EXPECT_FALSE(verify_tr_sub_addresses("doc", false));
}

TEST_F(AddressRegistryTest, RewriteWithoutFileCreatesNothing) {
  add_owned("doc");
  set_addresses("doc", true);
  set_addresses("doc", false);
  EXPECT_FALSE(std::filesystem::exists("trans/doc_tr.atf"));
  EXPECT_FALSE(std::filesystem::exists("trans/doc_sub.atf"));
  EXPECT_TRUE(get_addresses_from_translation_file("doc").empty());
  EXPECT_TRUE(get_other_addresses_from_tr_sub_file("trans/doc_sub.atf").empty());
  EXPECT_TRUE(load_addresses("trans/doc_sub.atf").empty());
  EXPECT_EQ(take_output(), "load_addresses() could not find file: trans/doc_sub.atf\n");
}

TEST_F(AddressRegistryTest, NumericPortReadsBackAsTextAndEqualsTheHolders) {
  add_owned("doc");
  create_address_registry_files("doc");
  // A port bound as a number: the CHAR column stores it as text.
  auto connection = store::Connection::open(std::filesystem::absolute("trans/doc_tr.atf"));
  connection->execute("INSERT INTO address (pubkey, ip, port) VALUES (?, ?, ?)",
                      {kOwn, std::string("127.0.0.1"), std::int64_t{46000}});
  connection->commit();
  const store::AddressMap read = get_addresses_from_translation_file("doc");
  ASSERT_NE(read.find(kOwn), nullptr);
  EXPECT_EQ(read.find(kOwn)->port, "46000");
  EXPECT_EQ(read, get_all_addresses("doc"));
  EXPECT_TRUE(verify_addres_database("doc"));
}

TEST_F(AddressRegistryTest, LaterRowOfAKeyWins) {
  run_sql("r.atf", {"CREATE TABLE address (id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, "
                    "ip CHAR, port CHAR)",
                    "INSERT INTO address (pubkey, ip, port) VALUES ('k', '1.1.1.1', '1'), "
                    "('j', '2.2.2.2', '2'), ('k', '3.3.3.3', '3')"});
  const store::AddressMap map = load_addresses("r.atf");
  EXPECT_EQ(map, address_map({{"k", "3.3.3.3", "3"}, {"j", "2.2.2.2", "2"}}));
  EXPECT_EQ(map.begin()->first, "k");
}

TEST_F(AddressRegistryTest, TranslationFileTypeReadsTextAsWholeNumber) {
  const auto id = add_owned("doc");
  EXPECT_EQ(store::get_translation_file_type(id), 0);
  set_type(id, std::string(" 2 "));
  EXPECT_EQ(store::get_translation_file_type(id), 2);
  EXPECT_EQ(take_output(), "");

  const std::string missing =
      "#ERROR trying to get get_translation_file_type for inexisting (owned) data id: ";
  EXPECT_EQ(store::get_translation_file_type(id + 1), std::nullopt);
  set_type(id, std::string(""));
  EXPECT_EQ(store::get_translation_file_type(id), std::nullopt);
  set_type(id, store::Value{});
  EXPECT_EQ(store::get_translation_file_type(id), std::nullopt);
  const std::string n = std::to_string(id);
  EXPECT_EQ(take_output(),
            missing + std::to_string(id + 1) + "\n" + missing + n + "\n" + missing + n + "\n");

  set_type(id, std::string("two"));
  EXPECT_THROW(store::get_translation_file_type(id), FormatError);
}

TEST_F(AddressRegistryTest, RefreshRewritesAndRepublishesByType) {
  struct Case {
    std::string type;
    std::vector<std::string> published;
  };
  const std::vector<Case> cases = {
      {"0", {"doc0_tr", "doc0_sub"}}, {"1", {"doc1_sub"}}, {"2", {"doc2_tr"}}, {"3", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string name = "doc" + c.type;
    const auto id = add_owned(name);
    set_type(id, c.type);
    add_holder(id, "10.0.0." + c.type, "4000", "key-" + c.type);
    create_address_registry_files(name);
    take_output();

    const RegistryRefresh refresh = refresh_data_addresses(id);
    EXPECT_TRUE(refresh.succeeded());
    EXPECT_EQ(refresh.republished, std::vector<publish::PublishResult>(
                                       c.published.size(), publish::PublishResult::kPublished));
    EXPECT_EQ(published_names(), c.published);
    const bool tr = c.type == "0" || c.type == "2";
    const bool sub = c.type == "0" || c.type == "1";
    EXPECT_EQ(verify_addres_database(name), tr);
    EXPECT_EQ(load_addresses(get_sub_file_path(name)).size(), sub ? 2u : 0u);
    for (const std::string& item : c.published) {
      // A new companion item: no public key, type 0, the file's bytes as its data.
      const auto row = item_row(item);
      ASSERT_TRUE(row);
      EXPECT_EQ(row->pubkey, std::nullopt);
      EXPECT_EQ(row->address_translation_file, "0");
      EXPECT_EQ(row->originalfilename, item + ".atf");
      EXPECT_EQ(item_data(item), read_text("trans/" + item + ".atf"));
    }
  }
  // Every refresh gives the companion a new version: the numbering moved on.
  refresh_data_addresses(*store::get_link_dataid_by_name("doc2"));
  EXPECT_EQ(item_row("doc2_tr")->data_version, 2);
}

// An item of the user's own under a companion name (published before such names were kept for
// the registry) is never overwritten by a refresh: the refresh names it and changes nothing.
// The name limit leaves room for the companions' own item files and their temporaries.
TEST_F(AddressRegistryTest, TheLongestItemNameIsRefreshedToo) {
  const std::string name(223, 'n');
  const auto id = add_owned(name);
  set_type(id, "0");
  add_holder(id, "10.0.0.1", "4000", "key-1");
  create_address_registry_files(name);
  take_output();
  refresh_data_addresses(id);
  EXPECT_EQ(published_names(), (std::vector<std::string>{name + "_tr", name + "_sub"}));
  EXPECT_TRUE(item_row(name + "_tr"));
  EXPECT_TRUE(item_row(name + "_sub"));
}

TEST_F(AddressRegistryTest, RefreshRefusesAUsersItemUnderACompanionName) {
  for (const std::string suffix : {"_tr", "_sub"}) {
    SCOPED_TRACE(suffix);
    const std::string name = "doc" + std::to_string(suffix.size());
    const std::string item = name + suffix;
    const auto id = add_owned(name);
    add_holder(id, "10.0.0.1", "4000", "key-1");
    create_address_registry_files(name);
    testing::write_text("mine.txt", "the user's own");
    ASSERT_TRUE(publish::insert_our_data(item, "", "mine.txt"));
    EXPECT_EQ(foreign_companion_item(name), item);
    const std::string tr_before = read_text(get_trans_file_path(name));
    const std::string sub_before = read_text(get_sub_file_path(name));
    take_output();

    EXPECT_EQ(refresh_data_addresses(id).outcome, RegistryRefresh::Outcome::kForeignCompanion);
    EXPECT_EQ(take_lines(),
              std::vector<std::string>{"#Error: cannot refresh the registry files "
                                       "of [" +
                                       name + "]: the item [" + item + "] is not one of them"});
    EXPECT_EQ(item_row(item)->data_version, 1);
    EXPECT_EQ(item_data(item), "the user's own");
    EXPECT_EQ(read_text(get_trans_file_path(name)), tr_before);
    EXPECT_EQ(read_text(get_sub_file_path(name)), sub_before);
    EXPECT_EQ(store::get_link_dataid_by_name(name + (suffix == "_tr" ? "_sub" : "_tr")),
              std::nullopt);
  }
  // Companions that the registry published itself are its own.
  const auto id = add_owned("ours");
  create_address_registry_files("ours");
  refresh_data_addresses(id);
  EXPECT_EQ(foreign_companion_item("ours"), std::nullopt);
  refresh_data_addresses(id);
  EXPECT_EQ(item_row("ours_tr")->data_version, 2);
}

TEST_F(AddressRegistryTest, RefreshGoesOnPastAMissingFileAndStopsWithoutType) {
  const auto id = add_owned("doc");
  create_tr_sub_database_file(get_sub_file_path("doc"));
  take_output();
  const RegistryRefresh refresh = refresh_data_addresses(id);
  EXPECT_FALSE(refresh.succeeded());
  EXPECT_EQ(refresh.republished,
            (std::vector<publish::PublishResult>{publish::PublishResult::kMissingSource,
                                                 publish::PublishResult::kPublished}));
  const auto lines = take_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "#Error: cannot find file trans/doc_tr.atf"),
            lines.end());
  EXPECT_TRUE(item_row("doc_sub"));
  EXPECT_FALSE(item_row("doc_tr"));

  EXPECT_EQ(refresh_data_addresses(id + 100).outcome, RegistryRefresh::Outcome::kNoType);
  EXPECT_EQ(take_output(),
            "#ERROR trying to get get_translation_file_type for inexisting (owned) data id: " +
                std::to_string(id + 100) + "\n");
}

TEST_F(AddressRegistryTest, WorkingDirectoryIsTheBaseOfEveryPath) {
  // The module directory stays dir(); the process runs from another folder.
  std::filesystem::create_directories("elsewhere/trans");
  std::filesystem::current_path("elsewhere");
  const auto id = add_owned("doc");
  create_address_registry_files("doc");
  EXPECT_TRUE(std::filesystem::exists(dir() / "elsewhere/trans/doc_tr.atf"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "trans/doc_tr.atf"));

  refresh_data_addresses(id);
  EXPECT_TRUE(verify_addres_database("doc"));
  EXPECT_EQ(item_data("doc_tr"), read_text(dir() / "elsewhere/trans/doc_tr.atf"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "trans/doc_tr.atf"));
}

class CompanionCopyTest : public AddressRegistryTest {
 protected:
  void SetUp() override {
    AddressRegistryTest::SetUp();
    run_sql("kvt.db", {"CREATE TABLE address_list (rsa_pub CHAR, ip CHAR, port CHAR)",
                       "INSERT INTO address_list VALUES ('old', '9.9.9.9', '9')"});
    create_tr_sub_database_file("x.atf");
  }
  static std::vector<std::string> target_rows() {
    std::vector<std::string> rows;
    auto connection = store::Connection::open(std::filesystem::absolute("kvt.db"));
    for (const auto& row :
         connection->execute("SELECT rsa_pub, ip, port FROM address_list").fetch_all()) {
      rows.push_back(std::get<std::string>(row[0]) + " " + std::get<std::string>(row[1]) + " " +
                     std::get<std::string>(row[2]));
    }
    return rows;
  }
};

TEST_F(CompanionCopyTest, CopiesTheOtherTableIntoAddressList) {
  run_sql("x.atf", {"INSERT INTO address (pubkey, ip, port) VALUES ('not', 'copied', '1')",
                    "INSERT INTO other_tr_sub_address (pubkey, ip, port) VALUES "
                    "('k1', '10.0.0.1', '4001'), ('k2', '10.0.0.2', '4002')"});
  const std::string atf = read_text("x.atf");
  update_tr_sub_kvt_addresses("kvt.db", "x.atf");
  EXPECT_EQ(take_lines(),
            (std::vector<std::string>{
                "Check files exist kvt.db x.atf", "Files exist", "Connect to tr/sub file",
                "Connected", "Insert ip/port 10.0.0.1 4001", "Insert ip/port 10.0.0.2 4002"}));
  EXPECT_EQ(target_rows(), (std::vector<std::string>{"k1 10.0.0.1 4001", "k2 10.0.0.2 4002"}));
  EXPECT_EQ(read_text("x.atf"), atf);
}

TEST_F(CompanionCopyTest, EmptyCompanionTableLeavesTheTargetAlone) {
  update_tr_sub_kvt_addresses("kvt.db", "x.atf");
  EXPECT_EQ(take_lines(),
            (std::vector<std::string>{"Check files exist kvt.db x.atf", "Files exist"}));
  EXPECT_EQ(target_rows(), (std::vector<std::string>{"old 9.9.9.9 9"}));
}

TEST_F(CompanionCopyTest, StopsEarlyWithoutFilesOrNodeDatabase) {
  update_tr_sub_kvt_addresses("kvt.db", "missing.atf");
  EXPECT_EQ(take_output(), "Check files exist kvt.db missing.atf\n");
  update_tr_sub_kvt_addresses("missing.db", "x.atf");
  EXPECT_EQ(take_output(), "Check files exist missing.db x.atf\n");
  EXPECT_FALSE(std::filesystem::exists("missing.db"));

  std::filesystem::remove(dir() / "karvelt.db");
  update_tr_sub_kvt_addresses("kvt.db", "x.atf");
  EXPECT_EQ(take_output(), "");
}

TEST_F(CompanionCopyTest, TargetWithoutAddressListIsNeverGivenOne) {
  run_sql("x.atf", {"INSERT INTO other_tr_sub_address (pubkey, ip, port) VALUES ('k', 'i', 'p')"});
  run_sql("other.db", {"CREATE TABLE unrelated (a CHAR)"});
  EXPECT_THROW(update_tr_sub_kvt_addresses("other.db", "x.atf"), store::DatabaseError);
  auto connection = store::Connection::open(std::filesystem::absolute("other.db"));
  EXPECT_EQ(connection->execute("SELECT COUNT(*) FROM sqlite_master").next()->front(),
            store::Value{std::int64_t{1}});
}

}  // namespace
}  // namespace karvelt::registry
