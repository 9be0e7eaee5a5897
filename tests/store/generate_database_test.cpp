#include "store/generate_database.h"

#include <iostream>

#include "store/database_connection.h"
#include "store/locator.h"
#include "tests/support/node_dir.h"
#include "util/console.h"

namespace karvelt::store {
namespace {

using testing::NodeDirTest;

class GenerateDatabaseTest : public NodeDirTest {};

// name and declared type of every column, table by table, in creation order
std::vector<Row> schema() {
  return query_all(
      "SELECT m.name, p.name, p.type FROM sqlite_schema AS m, pragma_table_info(m.name) AS p "
      "WHERE m.type = 'table' AND m.name <> 'sqlite_sequence' ORDER BY m.rowid, p.cid");
}

std::string describe(const std::vector<Row>& rows) {
  std::string text;
  for (const Row& row : rows) {
    for (const Value& v : row) {
      if (const auto* s = std::get_if<std::string>(&v)) text += *s;
      if (const auto* i = std::get_if<std::int64_t>(&v)) text += std::to_string(*i);
      text += ' ';
    }
    text += '\n';
  }
  return text;
}

TEST_F(GenerateDatabaseTest, CreatesTheSchemaAndTheDefaults) {
  create_software_database();
  EXPECT_EQ(take_output(),
            "Creating database:\nCreating tables:\nDatabase created.\n"
            "Default configuration values inserted, edit with -s.\n");
  EXPECT_EQ(describe(schema()),
            "node id INTEGER \nnode ip CHAR \nnode port CHAR \nnode pubkey CHAR \n"
            "node connection_tries INTEGER \nnode connection_fails INTEGER \n"
            "node last_connection_unixtime INTEGER \nnode our_ip CHAR \nnode our_port CHAR \n"
            "node rem CHAR \n"
            "data_owned id INTEGER \ndata_owned name CHAR \n"
            "data_owned address_translation_file CHAR \ndata_owned originalfilename CHAR \n"
            "data_owned key CHAR \ndata_owned iv INTEGER \ndata_owned next_safe_iv INTEGER \n"
            "data_owned pubkey CHAR \ndata_owned data_version INTEGER \n"
            "data_owned hide_my_address INTEGER \ndata_owned wanted_fingers INTEGER \n"
            "data_owned address_list CHAR \ndata_owned address_list_epoc_time INTEGER \n"
            "data_shared id INTEGER \ndata_shared name CHAR \ndata_shared pubkey CHAR \n"
            "data_shared data_version INTEGER \ndata_shared iv INTEGER \n"
            "finger id INTEGER \nfinger nodeid INTEGER \nfinger dataid INTEGER \n"
            "finger data_version INTEGER \nfinger connection_tries INTEGER \n"
            "finger connection_fails INTEGER \nfinger data_integrity_tries INTEGER \n"
            "finger data_integrity_fails INTEGER \nfinger last_connection_unixtime INTEGER \n"
            "address id INTEGER \naddress pubkey CHAR \naddress ip CHAR \naddress port CHAR \n"
            "address dataid INTEGER \naddress digest CHAR \naddress encrypted_address CHAR \n"
            "folder folderid INTEGER \nfolder pubkey CHAR \n"
            "rsa id INTEGER \nrsa privkey CHAR \nrsa pubkey CHAR \n"
            "configuration_string name CHAR \nconfiguration_string value CHAR \n"
            "configuration_int name CHAR \nconfiguration_int value INTEGER \n");
  EXPECT_EQ(describe(query_all("SELECT name, value FROM configuration_string ORDER BY rowid")),
            "ip 127.0.0.1 \nunsecure_nick_name Alice \nswicharoo_policy GRANT_ALL \n"
            "exclude_ip_list nothing \n");
  EXPECT_EQ(describe(query_all("SELECT name, value FROM configuration_int ORDER BY rowid")),
            "port 46000 \nlisten_read_bytes 10000 \nmax_simultaneous_connections 5 \n"
            "listen_timeout_seconds 5 \nserver_send_package_size 32768 \n"
            "max_storage_space_other_mb 16384 \nswicharoo_minsize_accept_all 65536 \n"
            "swicharoo_file_maxsize_kb 65536 \nscheduler_wait_msec 10000 \n");
}

TEST_F(GenerateDatabaseTest, UniquenessConstraintsRefuseDuplicates) {
  create_software_database();
  insert("INSERT INTO data_owned (name) VALUES ('a')");
  EXPECT_THROW(insert("INSERT INTO data_owned (name) VALUES ('a')"), DatabaseError);
  insert("INSERT INTO data_shared (name, pubkey) VALUES ('a', 'k1')");
  insert("INSERT INTO data_shared (name, pubkey) VALUES ('a', 'k2')");
  EXPECT_THROW(insert("INSERT INTO data_shared (name, pubkey) VALUES ('a', 'k1')"), DatabaseError);
}

TEST_F(GenerateDatabaseTest, ExistingFileStopsWithStatus255AndStaysUntouched) {
  testing::write_text(dir() / "karvelt.db", "");
  EXPECT_EXIT(
      {
        util::set_console(&std::cerr);
        create_software_database();
      },
      ::testing::ExitedWithCode(255), "The database already exists.");
  EXPECT_EQ(std::filesystem::file_size(dir() / "karvelt.db"), 0u);
}

TEST_F(GenerateDatabaseTest, UnopenableDatabaseReportsErrors) {
  set_module_path(dir() / "missing");
  create_software_database();
  EXPECT_EQ(take_output(),
            "Creating database:\nunable to open database file\nThere were errors.\n");
}

TEST_F(GenerateDatabaseTest, DefaultValuesReplaceEverySetting) {
  set_database_default_values();
  EXPECT_EQ(take_output(), "The database does not yet exists.\n");

  create_software_database();
  update("UPDATE configuration_string SET value = '1.2.3.4' WHERE name = 'ip'");
  update("UPDATE configuration_int SET value = 1 WHERE name = 'port'");
  insert("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', 'x')");
  insert("INSERT INTO configuration_int (name, value) VALUES ('other', 2)");
  take_output();
  set_database_default_values();
  EXPECT_EQ(take_output(), "");
  EXPECT_EQ(query_one("SELECT value FROM configuration_string WHERE name = 'ip'"),
            Value(std::string("127.0.0.1")));
  EXPECT_EQ(query_one("SELECT value FROM configuration_int WHERE name = 'port'"),
            Value(std::int64_t{46000}));
  EXPECT_EQ(query_one("SELECT (SELECT COUNT(*) FROM configuration_string) + "
                      "(SELECT COUNT(*) FROM configuration_int)"),
            Value(std::int64_t{13}));
}

TEST_F(GenerateDatabaseTest, FailedDefaultsKeepThePreviousSettings) {
  create_software_database();
  update("UPDATE configuration_string SET value = '1.2.3.4' WHERE name = 'ip'");
  update("DROP TABLE configuration_int");
  EXPECT_THROW(set_database_default_values(), DatabaseError);
  EXPECT_EQ(query_one("SELECT value FROM configuration_string WHERE name = 'ip'"),
            Value(std::string("1.2.3.4")));
}

}  // namespace
}  // namespace karvelt::store
