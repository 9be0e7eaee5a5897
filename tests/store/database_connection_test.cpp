/*
 * Runs the connection layer against real SQLite files: which opens succeed, which statements start
 * a transaction, and what two writers do to each other. One fixture begins without karvelt.db, for
 * the tests about missing and newly created files; the other begins with a finished node database,
 * whose folder table mostly serves as scratch space. Tests write through a Connection or the free
 * helpers and read back through query_one, query_all or count_rows, so a change has to be
 * committed before a check can count on it. The two-process tests fork before they open a
 * connection of their own.
 */
#include "karvelt/store/database_connection.h"

#include <sqlite3.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "karvelt/util/console.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/node_dir.h"

namespace karvelt::store {
namespace {

using testing::NodeDirTest;

// COUNT(*) yields one non-null integer even for an empty table, so neither the dereference nor
// std::get can fail here. The table name is joined into the text because SQL placeholders cannot
// stand for names; pass literals.
std::int64_t count_rows(std::string_view table) {
  return std::get<std::int64_t>(*query_one("SELECT COUNT(*) FROM " + std::string(table)));
}

// No karvelt.db exists when a test of this fixture starts; a test that needs the file makes it.
class DatabaseFileTest : public NodeDirTest {};

// Each test starts with the node tables in place and no rows in folder, which the tests counting
// its rows rely on.
class ConnectionTest : public testing::FreshNodeDatabaseTest {};

TEST_F(DatabaseFileTest, DatabaseExistsOnlyForANonEmptyRegularFile) {
  EXPECT_FALSE(database_exists());
  std::filesystem::create_directory(dir() / "karvelt.db");
  EXPECT_FALSE(database_exists());
  std::filesystem::remove(dir() / "karvelt.db");
  testing::write_text(dir() / "karvelt.db", "");
  EXPECT_FALSE(database_exists());
  // A single byte that is no SQLite header is enough: the check looks at file type and size, not
  // at the content.
  testing::write_text(dir() / "karvelt.db", "x");
  EXPECT_TRUE(database_exists());
}

TEST_F(DatabaseFileTest, OpenOptions) {
  EXPECT_FALSE(get_connection("missing.db", OpenOptions{.create = false}));
  EXPECT_FALSE(get_connection("missing.db", OpenOptions{.read_only = true}));
  // Two refused opens give two lines: each reports its own failure to the console and returns an
  // empty optional instead of throwing.
  EXPECT_EQ(take_output(), "unable to open database file\nunable to open database file\n");
  EXPECT_FALSE(std::filesystem::exists(dir() / "missing.db"));

  {
    // The scope closes the writer before the other connections open. Nothing is committed here,
    // because schema statements take effect without a transaction.
    Connection writer = *get_connection("peer.db", OpenOptions{});
    writer.execute("CREATE TABLE t (x INTEGER)");
    writer.execute("CREATE VIEW v AS SELECT json('1') AS x");
  }
  Connection reader = *get_connection("peer.db", OpenOptions{.read_only = true});
  try {
    reader.execute("INSERT INTO t VALUES (1)");
    FAIL() << "a read-only connection must not write";
  } catch (const DatabaseError& error) {
    // SQLite keeps the primary code in the low byte of an extended one, so the mask accepts each
    // read-only variant: 1032 & 0xff is 8, SQLITE_READONLY.
    EXPECT_EQ(error.extended_code() & 0xff, SQLITE_READONLY);
  }
  EXPECT_EQ(reader.execute("PRAGMA trusted_schema").next(), (Row{std::int64_t{1}}));
  EXPECT_TRUE(reader.execute("SELECT x FROM v").next());

  Connection untrusted = *get_connection("peer.db", OpenOptions{.untrusted = true});
  EXPECT_EQ(untrusted.execute("PRAGMA trusted_schema").next(), (Row{std::int64_t{0}}));
  // A schema from another node may not call functions that are not innocuous ...
  EXPECT_THROW(untrusted.execute("SELECT x FROM v"), DatabaseError);
  // ... and the file's internals cannot be rewritten through SQL.
  untrusted.execute("PRAGMA writable_schema = ON");
  // Switching writable_schema on raises no error by itself; the refusal appears at the write to
  // sqlite_schema.
  EXPECT_THROW(untrusted.execute("UPDATE sqlite_schema SET sql = 'x' WHERE name = 't'"),
               DatabaseError);
  EXPECT_THROW(untrusted.execute("SELECT load_extension('x')"), DatabaseError);
}

// A statement over a file from another node may demand any amount of work; the step budget
// ends it, and once spent it ends every later statement of the connection that runs long
// enough to be asked.
TEST_F(DatabaseFileTest, StepBudgetEndsRunawayWork) {
  // With limit "1000" the last step goes from 999 to 1000, so the count is exactly 1000. An empty
  // limit drops the WHERE, and the recursion never ends by itself.
  const auto count_to = [](const std::string& limit) {
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n" +
           (limit.empty() ? std::string() : " WHERE i < " + limit) + ") SELECT count(*) FROM n";
  };
  Connection bounded = *get_connection("work.db", OpenOptions{.step_budget = 200'000});
  EXPECT_EQ(bounded.execute(count_to("1000")).next(), (Row{std::int64_t{1000}}));
  try {
    // No next() is needed to get the error: execute already runs the statement towards its first
    // row, and a count has no row until its input ends.
    bounded.execute(count_to(""));
    FAIL() << "a statement without end ended";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.extended_code(), SQLITE_INTERRUPT);
  }
  // The same count succeeded above. It fails now because the budget belongs to the connection and
  // is not refilled for a new statement.
  EXPECT_THROW(bounded.execute(count_to("1000")), DatabaseError);
  Connection unbounded = *get_connection("work.db", OpenOptions{});
  EXPECT_EQ(unbounded.execute(count_to("100000")).next(), (Row{std::int64_t{100000}}));
}

TEST_F(DatabaseFileTest, MissingNodeDatabaseStopsWithStatus254) {
  // The block runs in a child process, so sending the console to stderr, where the death test
  // looks for the message, leaves the parent's console alone. An exit with -2 shows up as 254
  // where the status keeps eight bits.
  EXPECT_EXIT(
      {
        util::set_console(&std::cerr);
        get_connection();
      },
      ::testing::ExitedWithCode(testing::exit_status_of(-2)),
      "The database does not exist. Try using generate_database");
  // The query helpers end the process in the same way. The empty pattern accepts whatever stderr
  // holds, as the console is not redirected here.
  EXPECT_EXIT(query_all("SELECT 1"), ::testing::ExitedWithCode(testing::exit_status_of(-2)), "");
}

TEST_F(DatabaseFileTest, RelativePathOpensUnderTheModuleDirectory) {
  const std::filesystem::path elsewhere = dir() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  // Moving away from the module directory makes the two possible bases differ; otherwise a path
  // resolved against the working directory would pass too.
  std::filesystem::current_path(elsewhere);
  std::optional<Connection> connection = get_connection(true, "other.db");
  ASSERT_TRUE(connection);
  EXPECT_TRUE(std::filesystem::exists(dir() / "other.db"));
  // SQLite creates the file when it opens it but writes the header with the first change, so a
  // database that was just opened has zero bytes.
  EXPECT_EQ(std::filesystem::file_size(dir() / "other.db"), 0u);
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "other.db"));
}

TEST_F(DatabaseFileTest, UnopenableFilePrintsTheEngineMessageAndGivesNothing) {
  EXPECT_FALSE(get_connection(true, "no/such/folder/x.db"));
  EXPECT_EQ(take_output(), "unable to open database file\n");
}

#ifndef _WIN32
// POSIX only: Windows has no umask, and keeps an ACL in place of a mode.
TEST_F(DatabaseFileTest, NodeDatabaseIsOwnerOnlyWhateverTheUmask) {
  // The last mask is the telling one: a file created with 0600 under 0277 would end up as 0400.
  // Getting 0600 for all three means the mode cannot be left to the umask.
  for (const mode_t mask : {0000, 0022, 0277}) {
    SCOPED_TRACE(mask);
    // An existing file would keep the mode of the previous round.
    std::filesystem::remove(dir() / "karvelt.db");
    const mode_t previous = ::umask(mask);
    // With false, a missing node database is created; the call without arguments would end the
    // process instead.
    ASSERT_TRUE(get_connection(false));
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat((dir() / "karvelt.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}
#endif

// Extra rows are ignored, but a second column makes the result absent. A caller cannot tell a NULL
// from a missing row by the result.
TEST_F(ConnectionTest, QueryOneIsAbsentUnlessOneNonNullColumn) {
  struct Case {
    std::string_view sql;
    std::optional<Value> want;
  };
  const Case cases[] = {
      {"SELECT 7", Value(std::int64_t{7})},
      {"SELECT 'a' UNION ALL SELECT 'b'", Value(std::string("a"))},
      {"SELECT 1 WHERE 0", std::nullopt},
      {"SELECT NULL", std::nullopt},
      {"SELECT 1, 2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(query_one(c.sql), c.want);
  }
  EXPECT_TRUE(query_all("SELECT * FROM node").empty());
}

TEST_F(ConnectionTest, ValuesBindToPlaceholdersInOrder) {
  insert("INSERT INTO node (ip, port, pubkey) VALUES (?, ?, ?)",
         {std::string("10.0.0.1"), std::int64_t{46000}, std::string("'; DROP TABLE node; --")});
  const std::vector<Row> rows = query_all("SELECT ip, port, pubkey, our_ip FROM node");
  ASSERT_EQ(rows.size(), 1u);
  // The CHAR column turns the integer port into its text.
  EXPECT_EQ(rows[0], (Row{std::string("10.0.0.1"), std::string("46000"),
                          std::string("'; DROP TABLE node; --"), std::string("unknown")}));
  // A placeholder left without a value is an error and does not become NULL; likewise a second
  // statement in the text is refused rather than skipped.
  EXPECT_THROW(query_all("SELECT ?", {}), DatabaseError);
  EXPECT_THROW(query_all("SELECT 1; SELECT 2"), DatabaseError);
}

TEST_F(ConnectionTest, ColumnDefaultsFollowTheDeclaredTypes) {
  insert("INSERT INTO data_owned (name) VALUES (?)", {std::string("item")});
  const Row row = query_all("SELECT address_translation_file, data_version FROM data_owned")[0];
  EXPECT_EQ(row, (Row{std::string("0"), std::int64_t{1}}));
}

TEST_F(ConnectionTest, IdsAreNeverReused) {
  insert("INSERT INTO folder (pubkey) VALUES ('a')");
  insert("INSERT INTO folder (pubkey) VALUES ('b')");
  // This removes the highest id. A plain rowid table would hand out 2 again, as the maximum plus
  // one; the expected 3 needs a table that remembers ids it has used.
  update("DELETE FROM folder WHERE folderid = 2");
  insert("INSERT INTO folder (pubkey) VALUES ('c')");
  EXPECT_EQ(query_one("SELECT folderid FROM folder WHERE pubkey = 'c'"), Value(std::int64_t{3}));
}

TEST_F(ConnectionTest, UncommittedChangesRollBackWhenLetGo) {
  // Unlike insert and update, the free execute does not commit, so its row is gone once the call
  // returns.
  execute("INSERT INTO folder (pubkey) VALUES ('lost through execute')");
  {
    Connection connection = *get_connection();
    // If the leading comment hid the INSERT, no transaction would open, SQLite would commit the
    // row by itself, and the count below would be 1.
    connection.execute("/* leading comment */ INSERT INTO folder (pubkey) VALUES ('lost')");
  }
  EXPECT_EQ(count_rows("folder"), 0);

  Connection connection = *get_connection();
  connection.execute("INSERT INTO folder (pubkey) VALUES ('kept')");
  connection.commit();
  EXPECT_EQ(count_rows("folder"), 1);
}

// Whether a statement opens the transaction is decided on the prepared
// statement: a leading WITH does not hide a write, and schema statements stay
// outside.
TEST_F(ConnectionTest, OnlyRowChangingStatementsOpenATransaction) {
  struct Case {
    std::string_view sql;
    bool opens;
  };
  // Order matters: CREATE TABLE extra takes effect at once, so CREATE INDEX, run on a later
  // connection, finds the table. EXPLAIN lists the steps of the insert without running them, hence
  // no transaction.
  const Case cases[] = {
      {"WITH v(x) AS (VALUES ('a')) INSERT INTO folder (pubkey) SELECT x FROM v", true},
      {"with v(x) as (values (1)) update folder set pubkey = 'b' where folderid in v", true},
      {"WITH v(x) AS (VALUES (1)) DELETE FROM folder WHERE folderid IN v", true},
      {"-- note\n REPLACE INTO folder (folderid, pubkey) VALUES (9, 'c')", true},
      {"WITH v(x) AS (VALUES (1)) SELECT x FROM v", false},
      {"SELECT COUNT(*) FROM folder", false},
      {"CREATE TABLE extra (x INTEGER)", false},
      {"CREATE INDEX extra_x ON extra (x)", false},
      {"PRAGMA user_version = 3", false},
      {"EXPLAIN INSERT INTO folder (pubkey) VALUES ('d')", false},
      {"ANALYZE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Connection connection = *get_connection();
    connection.execute(c.sql).fetch_all();
    EXPECT_EQ(connection.in_transaction(), c.opens);
  }
  // Every write above was rolled back with its connection.
  EXPECT_EQ(count_rows("folder"), 0);
  EXPECT_EQ(query_one("PRAGMA user_version"), Value(std::int64_t{3}));
}

TEST_F(ConnectionTest, TableCreationTakesEffectWithoutCommit) {
  {
    Connection connection = *get_connection();
    connection.execute("CREATE TABLE extra (x INTEGER)");
  }
  EXPECT_EQ(count_rows("extra"), 0);
}

TEST_F(ConnectionTest, WriterWaitsForALockHeldBriefly) {
  Connection holder = *get_connection();
  holder.execute("INSERT INTO folder (pubkey) VALUES ('first')");  // holds the write lock
  // The insert below blocks this thread, so another one has to release the lock. Its 1.5 seconds
  // fit within the busy wait, which the next test shows to last at least 4.5.
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    holder.commit();
  });
  insert("INSERT INTO folder (pubkey) VALUES ('second')");
  release.join();
  EXPECT_EQ(count_rows("folder"), 2);
}

TEST_F(ConnectionTest, WriterGivesUpAfterTheBusyWait) {
  Connection holder = *get_connection();
  holder.execute("INSERT INTO folder (pubkey) VALUES ('held')");
  const auto start = std::chrono::steady_clock::now();
  try {
    insert("INSERT INTO folder (pubkey) VALUES ('refused')");
    FAIL() << "the insert should not get the lock";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.extended_code() & 0xff, SQLITE_BUSY);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
}

#ifndef _WIN32
// POSIX only: forks the second writer.
TEST_F(ConnectionTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kRowsEach = 200;
  // A SQLite connection must not be carried across a fork, so the test opens none before this
  // point.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < kRowsEach; ++i) insert("INSERT INTO folder (pubkey) VALUES ('child')");
    ::_exit(0);
  }
  for (int i = 0; i < kRowsEach; ++i) insert("INSERT INTO folder (pubkey) VALUES ('parent')");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(count_rows("folder"), 2 * kRowsEach);
}
#endif

TEST_F(ConnectionTest, WriteTransactionCommitsOrRollsBackWhenDroppedAndLeavesTheConnection) {
  Connection connection = open_node_database();
  {
    // After commit the destructor must leave the row alone. The refused second transaction in
    // between must not disturb the first, which still commits.
    WriteTransaction transaction(connection);
    connection.execute("INSERT INTO folder (pubkey) VALUES ('kept')");
    EXPECT_THROW(WriteTransaction{connection}, DatabaseError);  // one at a time
    transaction.commit();
  }
  // Unwinding destroys the transaction before the exception is caught, while the connection
  // outside the block lives on.
  EXPECT_THROW(
      {
        WriteTransaction transaction(connection);
        connection.execute("INSERT INTO folder (pubkey) VALUES ('lost')");
        throw Error("work failed");
      },
      Error);
  // Rolled back at once, not when the connection closes: the next one can begin.
  EXPECT_FALSE(connection.in_transaction());
  WriteTransaction transaction(connection);
  connection.execute("INSERT INTO folder (pubkey) VALUES ('later')");
  transaction.commit();
  EXPECT_EQ(query_all("SELECT pubkey FROM folder ORDER BY folderid"),
            (std::vector<Row>{{Value{"kept"}}, {Value{"later"}}}));
}

#ifndef _WIN32
// POSIX only: forks the second process.
// A read-then-write sequence must hold the write lock before it reads: with a
// deferred transaction both processes would read the same old count.
TEST_F(ConnectionTest, WriteTransactionsOfTwoProcessesNeverActOnTheSameReading) {
  constexpr int kIncrementsEach = 100;
  insert("INSERT INTO folder (pubkey) VALUES ('0')");
  // Opens its own connection on each call, so none is shared between the processes. If both read
  // 57 and wrote 58, one step would be lost and the final count would fall short of 200. The
  // UPDATE needs no WHERE because folder holds a single row.
  const auto increment = [] {
    Connection connection = open_node_database();
    WriteTransaction transaction(connection);
    const Row row = *connection.execute("SELECT pubkey FROM folder").next();
    const int value = std::stoi(std::get<std::string>(row.front()));
    connection.execute("UPDATE folder SET pubkey = ?", {std::to_string(value + 1)});
    transaction.commit();
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < kIncrementsEach; ++i) increment();
    ::_exit(0);
  }
  for (int i = 0; i < kIncrementsEach; ++i) increment();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(query_one("SELECT pubkey FROM folder"), Value{std::to_string(2 * kIncrementsEach)});
}
#endif

}  // namespace
}  // namespace karvelt::store
