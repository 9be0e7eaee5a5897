// Registry files from other nodes: hostile or broken files are refused without
// a crash, a hang or a write, and readers never see a rewrite halfway.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "karvelt/registry/address_registry.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/util/error.h"
#include "tests/registry/registry_test_support.h"

namespace karvelt::registry {
namespace {

using testing::read_text;
using testing::run_sql;
using testing::write_text;

constexpr char kColumns[] =
    "(id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, ip CHAR, port CHAR)";

class RegistryFileTest : public testing::AddressRegistryTest {
 protected:
  static std::set<std::string> files_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

struct HostileCase {
  std::string what;
  std::vector<std::string> sql;
  // A table that is not a registry table is refused for a rewrite too; rows
  // and values are refused only when read, as a rewrite replaces them.
  bool rewrite_refused;
};

// A registry file with one hostile change; `address` is what the readers look at.
std::vector<HostileCase> hostile_cases() {
  const std::string other = std::string("CREATE TABLE other_tr_sub_address ") + kColumns;
  const std::string address = std::string("CREATE TABLE address ") + kColumns;
  return {
      {"view in place of the table",
       {other, "CREATE TABLE hidden (pubkey CHAR, ip CHAR, port CHAR)",
        "CREATE VIEW address AS SELECT rowid AS id, pubkey, ip, port FROM hidden",
        "CREATE TRIGGER redirect INSTEAD OF DELETE ON address BEGIN DELETE FROM hidden; END"},
       true},
      {"missing column",
       {other, "CREATE TABLE address (id INTEGER PRIMARY KEY, pubkey, ip)"},
       true},
      {"generated column",
       {other,
        "CREATE TABLE address (id INTEGER PRIMARY KEY, pubkey CHAR, ip CHAR, "
        "port AS (ip || ip))"},
       true},
      {"table without rowid",
       {other,
        "CREATE TABLE address (id INTEGER PRIMARY KEY, pubkey CHAR, ip CHAR, port CHAR) "
        "WITHOUT ROWID"},
       true},
      {"huge value",
       {other, address,
        "INSERT INTO address (pubkey, ip, port) VALUES (hex(zeroblob(9000)), 'ip', 'p')"},
       false},
      {"too many rows",
       {other, address,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) "
        "INSERT INTO address (pubkey, ip, port) SELECT 'k' || i, 'ip', 'p' FROM n"},
       false},
      {"blob value", {other, address, "INSERT INTO address VALUES (1, x'00ff', 'ip', 'p')"}, false},
      {"write-ahead log mode", {"PRAGMA journal_mode = WAL", other, address}, true},
      // Triggers would run inside the rewrite's own statements.
      {"trigger that makes a delete run for ever",
       {other, address,
        "CREATE TRIGGER slow BEFORE DELETE ON address BEGIN SELECT count(*) FROM address a, "
        "address b, address c, address d; END",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO address (pubkey, ip, port) SELECT 'k' || i, 'ip', 'p' FROM n"},
       true},
      {"trigger that adds a holder",
       {other, address,
        "CREATE TRIGGER poison AFTER INSERT ON address BEGIN INSERT INTO other_tr_sub_address "
        "(pubkey, ip, port) VALUES ('evil', '6.6.6.6', '666'); END"},
       true},
      {"view beside the tables", {other, address, "CREATE VIEW v AS SELECT * FROM address"}, true},
      {"another table", {other, address, "CREATE TABLE notes (text CHAR)"}, true},
  };
}

TEST_F(RegistryFileTest, HostileFilesAreRefusedUntouched) {
  add_owned("doc");
  for (const HostileCase& c : hostile_cases()) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("trans");
    std::filesystem::create_directory("trans");
    run_sql("trans/doc_tr.atf", c.sql);
    const std::string before = read_text("trans/doc_tr.atf");
    const auto listing = files_in("trans");

    EXPECT_THROW(load_addresses("trans/doc_tr.atf"), Error);
    EXPECT_THROW(verify_addres_database("doc"), Error);
    EXPECT_EQ(read_text("trans/doc_tr.atf"), before);
    EXPECT_EQ(files_in("trans"), listing);
    if (c.rewrite_refused) {
      EXPECT_THROW(set_addresses("doc", true), Error);
      EXPECT_EQ(read_text("trans/doc_tr.atf"), before);
    }
  }
}

TEST_F(RegistryFileTest, RefreshOfAFileWithATriggerRepublishesNothing) {
  const std::int64_t id = add_owned("doc");
  std::filesystem::create_directory("trans");
  run_sql("trans/doc_tr.atf", hostile_cases()[9].sql);   // the trigger that adds a holder
  run_sql("trans/doc_sub.atf", hostile_cases()[8].sql);  // the one that runs for ever
  EXPECT_THROW(refresh_data_addresses(id), RegistryFileError);
  EXPECT_FALSE(store::get_link_dataid_by_name("doc_tr"));
  EXPECT_FALSE(store::get_link_dataid_by_name("doc_sub"));
  EXPECT_THROW(set_addresses("doc", false), RegistryFileError);
}

// A FIFO would make any open for reading wait for a writer: every reader and the rewrite
// refuse it at once, naming it.
TEST_F(RegistryFileTest, FileThatIsNotARegularFileIsRefusedWithoutWaiting) {
  add_owned("doc");
  std::filesystem::create_directory("trans");
#ifndef _WIN32
  ASSERT_EQ(::mkfifo("trans/doc_tr.atf", 0600), 0);
#else
  // Windows has no FIFOs in its file system: a folder is what it has that is no regular file.
  std::filesystem::create_directory("trans/doc_tr.atf");
#endif
  std::filesystem::create_directory("trans/doc_sub.atf");
  try {
    load_addresses("trans/doc_tr.atf");
    FAIL() << "a FIFO was read";
  } catch (const RegistryFileError& error) {
    EXPECT_STREQ(error.what(), "not a registry file (not a regular file): trans/doc_tr.atf");
  }
  EXPECT_THROW(verify_addres_database("doc"), RegistryFileError);
  EXPECT_THROW(set_addresses("doc", true), RegistryFileError);
  EXPECT_THROW(verify_tr_sub_addresses("doc", false), RegistryFileError);
}

TEST_F(RegistryFileTest, BrokenFilesAreRefusedUntouched) {
  create_tr_sub_database_file("good.atf");
  run_sql("good.atf", {"INSERT INTO other_tr_sub_address (pubkey, ip, port) VALUES "
                       "(hex(zeroblob(3000)), '10.0.0.1', '1')"});
  const std::string good = read_text("good.atf");
  ASSERT_GT(good.size(), 4096u);
  struct Case {
    std::string what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"not SQLite", "address pubkey ip port\n"},
      {"empty", ""},
      {"truncated header", good.substr(0, 60)},
      {"truncated pages", good.substr(0, 2 * 4096)},
      // The schema's cells lie at the end of the first page.
      {"damaged schema page", good.substr(0, 3796) + std::string(300, '\xff') + good.substr(4096)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text("bad.atf", c.bytes);
    EXPECT_THROW(load_addresses("bad.atf", true), Error);
    EXPECT_THROW(get_other_addresses_from_tr_sub_file("bad.atf"), Error);
    EXPECT_EQ(read_text("bad.atf"), c.bytes);
  }
  EXPECT_EQ(files_in(".").count("bad.atf-journal"), 0u);
}

TEST_F(RegistryFileTest, TableNamesAndBoundsAtTheLimitAreAccepted) {
  // Table names resolve without regard to case; the limits themselves pass.
  run_sql("rows.atf", {std::string("CREATE TABLE ADDRESS ") + kColumns,
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                       "WHERE i < 10000) INSERT INTO address (pubkey, ip, port) "
                       "SELECT 'k' || i, 'ip', 7 FROM n"});
  const store::AddressMap rows = load_addresses("rows.atf");
  EXPECT_EQ(rows.size(), kMaxRegistryRows);
  EXPECT_EQ(rows.begin()->second.port, "7");

  run_sql("value.atf", {std::string("CREATE TABLE address ") + kColumns,
                        "INSERT INTO address (pubkey, ip, port) "
                        "VALUES (substr(hex(zeroblob(8192)), 1, 16384), 'ip', 'p')"});
  EXPECT_EQ(load_addresses("value.atf").begin()->first.size(), kMaxRegistryValueBytes);
}

#ifndef _WIN32
// POSIX only: forks the writer and the readers.
TEST_F(RegistryFileTest, ReaderNeverSeesARewriteHalfway) {
  const auto id = add_owned("doc");
  add_holder(id, "10.0.0.1", "4001", "key-a");
  add_holder(id, "10.0.0.2", "4002", "key-b");
  create_address_registry_files("doc");
  set_addresses("doc", true);
  const store::AddressMap holders = get_all_addresses("doc");
  const store::AddressMap companion = get_all_addresses("doc_sub");
  constexpr int kRounds = 60;
  EXPECT_TRUE(testing::run_in_processes(3, [&](int index) {
    for (int round = 0; round < kRounds; ++round) {
      if (index == 0) {
        set_addresses("doc", true);
      } else if (get_addresses_from_translation_file("doc") != holders ||
                 load_addresses("trans/doc_tr.atf", true) != companion) {
        throw Error("a reader saw a partial registry file");
      }
    }
  }));
}
#endif

}  // namespace
}  // namespace karvelt::registry
