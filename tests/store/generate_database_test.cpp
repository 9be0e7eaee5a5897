/*
 * Checks the creation of the node database and the reset of its settings. The schema test turns
 * both the written description and the live database into lists of one-line facts with the same
 * wording and order, so a plain comparison finds any difference between them. The other tests
 * start from a missing, empty, occupied or unreachable database path and look at console lines,
 * exit status, files left in the directory and stored values. The reset tests change settings
 * first, then check which values survive.
 */
#include "karvelt/store/generate_database.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "karvelt/store/database_connection.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/console.h"
#include "tests/support/node_dir.h"

namespace karvelt::store {
namespace {

using testing::NodeDirTest;

class GenerateDatabaseTest : public NodeDirTest {};

// Values that are neither text nor integer become empty text, so a column without a default reads
// "default=", just as an empty cell in the document does.
std::string text_of(const Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  return "";
}

// Strips both ends only; spaces and backticks inside the text stay.
std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '`')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '`')) text.remove_suffix(1);
  return std::string(text);
}

// The cells of a markdown table row "| a | b |", trimmed, backticks removed.
std::vector<std::string> cells(std::string_view row) {
  std::vector<std::string> out;
  // Drops the leading bar. The row must not be empty, which the caller ensures by passing rows
  // that start with a bar.
  row.remove_prefix(1);
  while (!row.empty()) {
    const std::size_t bar = row.find('|');
    out.push_back(trim(row.substr(0, bar)));
    // The closing bar uses up the row, so "| a | b |" gives two cells and no empty third one.
    // Without a closing bar the rest of the row is the last cell.
    row.remove_prefix(bar == std::string_view::npos ? row.size() : bar + 1);
  }
  return out;
}

// Turns "`name`, `pubkey`" into "name,pubkey", the form index_columns() builds.
std::string join_columns(const std::string& list) {
  std::string joined;
  for (const char c : list) {
    if (c != '`' && c != ' ') joined += c;
  }
  return joined;
}

// The schema as docs/database_schema.md describes it, one fact per line.
std::vector<std::string> documented_schema() {
  std::ifstream in(std::string(KARVELT_SOURCE_DIR) + "/docs/database_schema.md");
  // An ASSERT cannot be used in a function that returns a value. An unreadable document gives an
  // empty list, which the size check in the schema test catches.
  EXPECT_TRUE(in) << "docs/database_schema.md";
  std::vector<std::string> facts;
  std::string section;
  std::string table;
  for (std::string line; std::getline(in, line);) {
    // The table name is kept for the column and unique lines that follow, so those must stand
    // below their heading.
    if (line.starts_with("### Table ")) {
      table = trim(line.substr(10));
      facts.push_back("table " + table);
    } else if (line.starts_with("## ")) {
      section = line.substr(3);
    } else if (line.starts_with("Unique: ")) {
      facts.push_back("unique " + table + " " + join_columns(line.substr(8)));
    } else if (line.starts_with("| `")) {
      // Heading and separator rows of a table do not start with a backticked cell and are skipped.
      const std::vector<std::string> c = cells(line);
      if (section == "Tables") {
        // Rows in this section need four cells, the last being empty for columns outside the
        // primary key. The other two sections use three.
        facts.push_back("column " + table + " " + c[0] + " " + c[1] + " default=" + c[2] +
                        (c[3].empty() ? "" : " key"));
      } else if (section == "Indexes") {
        facts.push_back("index " + c[0] + " " + c[1] + " " + join_columns(c[2]));
      } else if (section == "Default settings") {
        // Puts the table before the name, so a row with cells port, configuration_int and 46000
        // becomes "setting configuration_int port=46000".
        facts.push_back("setting " + c[1] + " " + c[0] + "=" + c[2]);
      }
    }
  }
  return facts;
}

std::string index_columns(const std::string& index) {
  std::string columns;
  // Ordered by position in the index, as (a, b) and (b, a) are different indexes.
  for (const Row& row :
       query_all("SELECT name FROM pragma_index_info(?) ORDER BY seqno", {index})) {
    columns += (columns.empty() ? "" : ",") + text_of(row[0]);
  }
  return columns;
}

// The same facts read from the created database.
std::vector<std::string> created_schema() {
  std::vector<std::string> facts;
  std::vector<std::string> indexes;
  // SQLite makes sqlite_sequence itself for AUTOINCREMENT, so it is left out. Rowid order is
  // creation order, which the document has to follow.
  for (const Row& t : query_all("SELECT name FROM sqlite_schema WHERE type = 'table' "
                                "AND name <> 'sqlite_sequence' ORDER BY rowid")) {
    const std::string table = text_of(t[0]);
    facts.push_back("table " + table);
    for (const Row& c : query_all("SELECT name, type, dflt_value, pk FROM pragma_table_info(?) "
                                  "ORDER BY cid",
                                  {table})) {
      // pk is 0 outside the primary key and the 1-based place within it otherwise, so any other
      // number marks a key column.
      facts.push_back("column " + table + " " + text_of(c[0]) + " " + text_of(c[1]) +
                      " default=" + text_of(c[2]) + (text_of(c[3]) == "0" ? "" : " key"));
    }
    for (const Row& i :
         query_all("SELECT name, origin FROM pragma_index_list(?) ORDER BY name", {table})) {
      const std::string index = text_of(i[0]);
      // Origin "u" is a UNIQUE constraint and "c" a CREATE INDEX statement. Primary key indexes
      // have origin "pk" and add nothing here, since the column facts already mark keys.
      if (text_of(i[1]) == "u") facts.push_back("unique " + table + " " + index_columns(index));
      if (text_of(i[1]) == "c") {
        indexes.push_back("index " + index + " " + table + " " + index_columns(index));
      }
    }
  }
  // Indexes are collected apart and added after the last table, because the document lists them in
  // a section of their own.
  facts.insert(facts.end(), indexes.begin(), indexes.end());
  for (const char* table : {"configuration_string", "configuration_int"}) {
    for (const Row& row :
         query_all(std::string("SELECT name, value FROM ") + table + " ORDER BY rowid")) {
      facts.push_back(std::string("setting ") + table + " " + text_of(row[0]) + "=" +
                      text_of(row[1]));
    }
  }
  return facts;
}

TEST_F(GenerateDatabaseTest, CreatesTheDocumentedSchemaAndDefaults) {
  create_software_database();
  EXPECT_EQ(take_output(),
            "Creating database:\nCreating tables:\nDatabase created.\n"
            "Default configuration values inserted, edit with -s.\n");
  const std::vector<std::string> documented = documented_schema();
  // Stops early when the document is missing or its layout no longer parses, instead of printing a
  // long list difference.
  ASSERT_GT(documented.size(), 70u);
  EXPECT_EQ(created_schema(), documented);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 1)
      << "only karvelt.db, no temporary or journal";
}

// An owned name is unique by itself; a shared name is unique per pubkey, so "a" may appear under
// both k1 and k2.
TEST_F(GenerateDatabaseTest, UniquenessConstraintsRefuseDuplicates) {
  create_software_database();
  insert("INSERT INTO data_owned (name) VALUES ('a')");
  EXPECT_THROW(insert("INSERT INTO data_owned (name) VALUES ('a')"), DatabaseError);
  insert("INSERT INTO data_shared (name, pubkey) VALUES ('a', 'k1')");
  insert("INSERT INTO data_shared (name, pubkey) VALUES ('a', 'k2')");
  EXPECT_THROW(insert("INSERT INTO data_shared (name, pubkey) VALUES ('a', 'k1')"), DatabaseError);
}

// EXPECT_EXIT runs the statement in a child process and matches its stderr, so the console is
// pointed there. The file is then read in the parent.
TEST_F(GenerateDatabaseTest, ExistingFileStopsWithStatus255AndStaysUntouched) {
  testing::write_text(dir() / "karvelt.db", "not a database");
  EXPECT_EXIT(
      {
        util::set_console(&std::cerr);
        create_software_database();
      },
      ::testing::ExitedWithCode(testing::exit_status_of(-1)), "The database already exists.");
  EXPECT_EQ(testing::read_text(dir() / "karvelt.db"), "not a database");
}

// An empty file is what a crash of an older setup left; it is no database.
TEST_F(GenerateDatabaseTest, EmptyFileIsReplaced) {
  testing::write_text(dir() / "karvelt.db", "");
  create_software_database();
  EXPECT_EQ(query_one("SELECT COUNT(*) FROM configuration_int"), Value(std::int64_t{9}));
}

#ifndef _WIN32
// POSIX only: forks the creating processes.
// Processes creating at once: one places its database, the others stop with
// -1 without touching it, and nobody's temporary file stays.
TEST_F(GenerateDatabaseTest, ConcurrentCreationsPlaceExactlyOneDatabase) {
  constexpr int kProcesses = 4;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The process that succeeds leaves through _exit(0), which skips the exit handlers and
    // buffered output inherited from the parent. The others end inside create_software_database().
    if (child == 0) {
      util::set_console(nullptr);
      create_software_database();
      ::_exit(0);
    }
    children.push_back(child);
  }
  int created = 0;
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit statuses keep the low eight bits, so -1 arrives as 255.
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 255) << WEXITSTATUS(status);
    created += WEXITSTATUS(status) == 0 ? 1 : 0;
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(query_one("PRAGMA integrity_check"), Value(std::string("ok")));
  EXPECT_EQ(query_one("SELECT COUNT(*) FROM configuration_string"), Value(std::int64_t{4}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 1);
}
#endif

// An unreachable folder is reported on the console and does not throw.
TEST_F(GenerateDatabaseTest, UncreatableDatabaseReportsErrors) {
  set_module_path(dir() / "missing");
  create_software_database();
  const std::vector<std::string> lines = take_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Creating database:");
  EXPECT_TRUE(lines[1].find("No such file or directory") != std::string::npos &&
              lines[1].find((dir() / "missing").generic_string()) != std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[2], "There were errors.");
}

TEST_F(GenerateDatabaseTest, DefaultValuesReplaceEverySetting) {
  set_database_default_values();
  EXPECT_EQ(take_output(), "The database does not yet exists.\n");

  create_software_database();
  update("UPDATE configuration_string SET value = '1.2.3.4' WHERE name = 'ip'");
  update("UPDATE configuration_int SET value = 1 WHERE name = 'port'");
  insert("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', 'x')");
  insert("INSERT INTO configuration_int (name, value) VALUES ('other', 2)");
  // Drops the creation lines, so the next check sees the output of the reset alone.
  take_output();
  set_database_default_values();
  EXPECT_EQ(take_output(), "");
  EXPECT_EQ(query_one("SELECT value FROM configuration_string WHERE name = 'ip'"),
            Value(std::string("127.0.0.1")));
  EXPECT_EQ(query_one("SELECT value FROM configuration_int WHERE name = 'port'"),
            Value(std::int64_t{46000}));
  // 4 text and 9 integer settings make 13, so the two added rows are gone: the reset clears the
  // tables and does not merely overwrite known names.
  EXPECT_EQ(query_one("SELECT (SELECT COUNT(*) FROM configuration_string) + "
                      "(SELECT COUNT(*) FROM configuration_int)"),
            Value(std::int64_t{13}));
}

TEST_F(GenerateDatabaseTest, FailedDefaultsKeepThePreviousSettings) {
  create_software_database();
  update("UPDATE configuration_string SET value = '1.2.3.4' WHERE name = 'ip'");
  // Makes the reset fail on one table. The ip value must survive, so the two tables change
  // together or not at all.
  update("DROP TABLE configuration_int");
  EXPECT_THROW(set_database_default_values(), DatabaseError);
  EXPECT_EQ(query_one("SELECT value FROM configuration_string WHERE name = 'ip'"),
            Value(std::string("1.2.3.4")));
}

}  // namespace
}  // namespace karvelt::store
