// Connections to the node database and to database files given by path, and
// the query helpers every registry runs its statements through.
//
// Threads: a Connection and its Statements are used by one thread at a time and never shared; the
// calls that open their own connection may run on several threads at once, as in several processes,
// the engine's locks ordering the writers and the busy wait keeping its deadline per thread.
#ifndef KARVELT_STORE_DATABASE_CONNECTION_H_
#define KARVELT_STORE_DATABASE_CONNECTION_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "karvelt/util/bytes.h"
#include "karvelt/util/c_free.h"
#include "karvelt/util/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace karvelt::store {

// A database value of unknown type: NULL, integer, real, text or blob.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;
// A result row of unknown shape.
using Row = std::vector<Value>;
// Values bound to a statement's positional placeholders, in order.
using Params = std::vector<Value>;

// A statement or connection the engine rejected. Keeps SQLite's extended code.
class DatabaseError : public Error {
 public:
  DatabaseError(int extended_code, const std::string& message);
  int extended_code() const { return extended_code_; }

 private:
  int extended_code_;
};

// How the engine's handles are let go of, declared here so that this header needs no
// <sqlite3.h>: a connection closes after rolling back what it left open; a statement is
// finalized.
void close_connection(sqlite3* db);
void finalize_statement(sqlite3_stmt* stmt);

// The owners of the engine's handles.
using ConnectionPtr = std::unique_ptr<sqlite3, util::CFree<close_connection>>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, util::CFree<finalize_statement>>;

// One running statement over a connection it does not own. The statement has
// already been stepped once when it is handed out, so a row-changing statement
// has taken effect even if no row is ever fetched.
class Statement {
 public:
  // The next result row, or nullopt when there are no more.
  std::optional<Row> next();
  // Every remaining result row.
  std::vector<Row> fetch_all();
  int column_count() const;

 private:
  friend class Connection;
  Statement(sqlite3* db, StatementPtr stmt);
  void step();

  sqlite3* db_;
  StatementPtr stmt_;
  bool has_row_ = false;
};

// How a database file is opened.
struct OpenOptions {
  // Opens for reading only; nothing is ever written or created.
  bool read_only = false;
  // Creates the file, empty, when it is missing (ignored when read_only).
  bool create = true;
  // For files that come from other nodes (address registry files): SQLite's
  // defensive mode, an untrusted schema (no functions with side effects in
  // views, triggers or defaults) and no extension loading.
  bool untrusted = false;
  // When not 0, the most virtual-machine steps the engine may run for this
  // connection, all its statements together (counted in rounds of
  // kProgressSteps). Past it the running statement stops and throws
  // DatabaseError with SQLITE_INTERRUPT, and so does every later one that runs
  // kProgressSteps steps or more. Bounds the
  // work a hostile file can make the engine do (a trigger or a view over a huge
  // join) to a fraction of a second.
  std::int64_t step_budget = 0;
  // Refuses a path that leads through a symbolic link (the engine's SQLITE_OPEN_NOFOLLOW).
  bool no_follow = false;
};

// The step budget of every connection to the node database of another node's folder
// (store::module_folder_is_foreign): far more than any of its registries' statements needs, and
// a few seconds of the engine's work at most.
inline constexpr std::int64_t kForeignDatabaseStepBudget = 100'000'000;

// How often, in virtual-machine steps, the engine reports progress to the step
// budget of OpenOptions.
inline constexpr std::int64_t kProgressSteps = 1000;

// An open database connection with a 5 s busy wait. Before the first statement
// that changes rows (INSERT, UPDATE, DELETE or REPLACE, also after a leading
// WITH) it begins a deferred transaction, which stays open until commit();
// other statements (queries, table creation, PRAGMA) run outside any
// transaction. Dropping a connection with an open transaction rolls it back.
// This is how a lone changing statement behaves (a change made through the
// free execute() is lost, one made through update() is committed); every
// transaction opened on purpose is a WriteTransaction.
class Connection {
 public:
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() = default;

  // Opens `file` as `options` say (by default read-write, created empty when
  // missing). Prints the engine's message and returns nullopt when the engine
  // cannot open it.
  static std::optional<Connection> open(const std::filesystem::path& file,
                                        const OpenOptions& options = {});

  // Runs one statement with `params` bound to its placeholders. Throws
  // DatabaseError when the engine rejects it.
  Statement execute(std::string_view sql, const Params& params = {});
  // Commits the open transaction, if any.
  void commit();
  // True while a transaction is open (not yet committed or rolled back).
  bool in_transaction() const;
  std::int64_t last_insert_rowid() const;

 private:
  friend class WriteTransaction;
  explicit Connection(sqlite3* db) : db_(db) {}
  void begin_if_none_open();
  void begin_immediate();
  // Rolls the open transaction back, if any; a failure leaves it to the engine,
  // which rolls back what it cannot keep.
  void rollback() noexcept;

  // Rounds of kProgressSteps left of the step budget, or null without one. On the
  // heap so that its address, which the engine keeps, survives a move. Declared
  // before db_ so that it outlives the handle.
  std::unique_ptr<std::int64_t> rounds_left_;
  ConnectionPtr db_;
};

// A statement together with the connection it runs on; the connection stays
// open until the cursor is dropped, and nothing it did is committed.
class Cursor {
 public:
  Cursor(Connection connection, std::string_view sql, const Params& params);
  std::optional<Row> next() { return statement_.next(); }
  std::vector<Row> fetch_all() { return statement_.fetch_all(); }
  int column_count() const { return statement_.column_count(); }
  Connection& connection() { return connection_; }

 private:
  // Declared first so that it is destroyed last, after the statement.
  Connection connection_;
  Statement statement_;
};

// The node database: "karvelt.db" in the module directory.
std::filesystem::path get_database_file_path();

// True when a regular file that is not empty exists at get_database_file_path().
// The node database is only ever placed complete, so an empty file counts as
// missing.
bool database_exists();

// Without `database_file_path`, opens the node database; when `checkifexisting`
// is true and it is missing, prints "The database does not exist. Try using
// generate_database" and stops with status -2. A node database created here is
// owner-only (0600) from the start. In another node's folder
// (store::module_folder_is_foreign) the node database, its journal and its
// write-ahead-log files must each be a regular file where present, never a
// symbolic link (else DatabaseError, SQLITE_CANTOPEN), and it is opened as an
// untrusted file (OpenOptions::untrusted, no_follow and a step budget of
// kForeignDatabaseStepBudget). With `database_file_path`, opens that file
// relative to the module directory (absolute paths unchanged), creating it when
// missing. Returns nullopt after printing the engine's message when the engine
// cannot open the file.
std::optional<Connection> get_connection(
    bool checkifexisting = true,
    const std::optional<std::filesystem::path>& database_file_path = std::nullopt);

// Opens the database file `database_file_path` (relative to the module
// directory; absolute paths unchanged) as `options` say. Prints the engine's
// message and returns nullopt when the engine cannot open it.
std::optional<Connection> get_connection(const std::filesystem::path& database_file_path,
                                         const OpenOptions& options);

// get_connection() for operations that cannot go on without the node database:
// stops with status -2 when it is missing, throws DatabaseError when the engine
// cannot open it.
Connection open_node_database();

// A transaction that holds the write lock from its start (BEGIN IMMEDIATE), so
// nothing it reads can change before it writes. Every sequence that reads and
// then writes on that reading (test, then insert; compare, then update; reserve
// a counter range), and every group of reads that must see one state, runs in
// one, so that two processes never both act on the same old state. Waits up to
// the busy timeout for another writer; throws DatabaseError when a transaction
// is already open or the lock cannot be had. Dropped before commit() (an
// exception on the way), it rolls back.
class WriteTransaction {
 public:
  explicit WriteTransaction(Connection& connection);
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  ~WriteTransaction();

  // Commits. Throws DatabaseError when the engine cannot; the transaction then
  // rolls back when dropped.
  void commit();

 private:
  Connection& connection_;
  bool committed_ = false;
};

// True when the database of `connection` has a table named `table`.
bool table_exists(Connection& connection, std::string_view table);

// The helpers below open the node database with the existence check. When the
// engine cannot open an existing node database they throw DatabaseError.

// Runs `query` and returns the cursor over its rows. Commits nothing.
Cursor execute(std::string_view query, const Params& extra_data = {});
// Runs `query` and commits.
void update(std::string_view query, const Params& extra_data = {});
// The same operation as update, under the name row-adding callers use.
void insert(std::string_view query, const Params& extra_data = {});
// The value of the first row when that row has exactly one column and the value
// is not NULL; nullopt otherwise (no row, several columns, NULL).
std::optional<Value> query_one(std::string_view query, const Params& extra_data = {});
// All result rows in the engine's order; empty when nothing matches.
std::vector<Row> query_all(std::string_view query, const Params& extra_data = {});

}  // namespace karvelt::store

#endif  // KARVELT_STORE_DATABASE_CONNECTION_H_
