#include "karvelt/store/database_connection.h"

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "karvelt/store/file_names.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/beneath_internal.h"
#include "karvelt/util/console.h"
#include "karvelt/util/fatal.h"
#include "karvelt/util/files.h"
#include "karvelt/util/utf8.h"

namespace karvelt::store {
namespace {

constexpr std::chrono::milliseconds kBusyWait{5000};

[[noreturn]] void throw_sqlite(sqlite3* db, int rc, std::string_view what) {
  const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw DatabaseError(code, std::string(what) + ": " + message);
}

void check_sqlite(sqlite3* db, int rc, std::string_view what) {
  if (rc != SQLITE_OK) throw_sqlite(db, rc, what);
}

// Skips blanks and SQL comments ("-- ..." to the line end, "/* ... */").
std::string_view skip_space_and_comments(std::string_view sql) {
  for (;;) {
    while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front()))) {
      sql.remove_prefix(1);
    }
    if (sql.starts_with("--")) {
      const auto end = sql.find('\n');
      sql.remove_prefix(end == std::string_view::npos ? sql.size() : end + 1);
    } else if (sql.starts_with("/*")) {
      const auto end = sql.find("*/", 2);
      sql.remove_prefix(end == std::string_view::npos ? sql.size() : end + 2);
    } else {
      return sql;
    }
  }
}

// Whether a prepared statement changes rows, so that a transaction must be
// open before it runs. The engine's read-only test sees through a leading
// WITH, but it also calls table creation, PRAGMA, VACUUM, ANALYZE and EXPLAIN
// writers, which must stay outside any transaction; those never begin with
// one of the keywords below.
bool is_row_changing(sqlite3_stmt* stmt, std::string_view sql) {
  if (sqlite3_stmt_readonly(stmt) != 0) return false;
  sql = skip_space_and_comments(sql);
  std::string keyword;
  for (const char c : sql) {
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    keyword.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return keyword == "INSERT" || keyword == "UPDATE" || keyword == "DELETE" ||
         keyword == "REPLACE" || keyword == "WITH";
}

// Settings for a database file that came from another node: its schema may
// hold anything, so nothing in it may run functions with side effects, write
// to the file's internals or load code.
void harden(sqlite3* db) {
  check_sqlite(db, sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr),
               "enabling defensive mode");
  check_sqlite(db, sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr),
               "distrusting the schema");
  check_sqlite(db, sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr),
               "disabling extension loading");
}

void bind_value(sqlite3* db, sqlite3_stmt* stmt, int index, const Value& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::monostate>(value)) {
    rc = sqlite3_bind_null(stmt, index);
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt, index, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(stmt, index, *d);
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    const auto& b = std::get<Bytes>(value);
    rc = sqlite3_bind_blob64(stmt, index, b.data(), b.size(), SQLITE_TRANSIENT);
  }
  check_sqlite(db, rc, "binding a statement value");
}

Value column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return std::int64_t{sqlite3_column_int64(stmt, column)};
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
      return Bytes(data, data + sqlite3_column_bytes(stmt, column));
    }
    default:
      return std::monostate{};
  }
}

// The busy wait: short sleeps of 0.5 to 2 ms, drawn at random, until 5 s after the first
// refusal of this wait. The engine's own handler sleeps longer the longer it waits (up to 100 ms
// a try), so a process that commits back to back can take the lock again and again while
// another sleeps, and starve it past 5 s. Short random sleeps give every waiter its turn. The
// engine calls the handler on the thread that waits, once per refusal, with count 0 first.
int busy_handler(void* /*unused*/, int count) {
  thread_local std::chrono::steady_clock::time_point deadline;
  thread_local std::minstd_rand jitter(std::random_device{}());
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) deadline = now + kBusyWait;
  if (now >= deadline) return 0;
  std::uniform_int_distribution<int> sleep_us(500, 2000);
  std::this_thread::sleep_for(std::chrono::microseconds(sleep_us(jitter)));
  return 1;
}

// Called by the engine every kProgressSteps steps; a non-zero answer interrupts
// the running statement, which the engine then rolls back.
int spend_step_budget(void* rounds_left) {
  auto& left = *static_cast<std::int64_t*>(rounds_left);
  if (left <= 0) return 1;
  --left;
  return 0;
}

// Creates the file owner-only before the engine opens it, so the private key
// it will hold is never readable by others, whatever the umask. The engine
// gives its journal files the mode of the database file. When the file cannot
// be created here the engine's own open fails the same way and reports it.
void create_owner_only(const std::filesystem::path& file) {
  try {
    util::create_owner_only(file).close(file);
  } catch (const std::filesystem::filesystem_error&) {
    // Left to the engine's open, which prints its own message.
  }
}

// In another node's folder the node database and the files the engine keeps beside it must be
// plain files of that folder: a link would make the engine work on a file elsewhere (another
// node's database) with this user's rights, and a FIFO would hang it. The engine refuses links
// itself (no_follow); this names the refusal and catches what is no regular file.
void require_plain_database_files() {
  const util::FileDescriptor folder = util::open_folder(util::path_from_utf8(module_path()));
  const std::string database(kDatabaseFileName);
  for (const std::string_view suffix : {"", "-journal", "-wal", "-shm"}) {
    const std::string name = database + std::string(suffix);
    const util::EntryKind kind = util::entry_kind(folder, name);
    const bool allowed =
        kind == util::EntryKind::kFile || (!suffix.empty() && kind == util::EntryKind::kMissing);
    if (!allowed) {
      const std::string why = name + " is a symbolic link or not a regular file";
      throw DatabaseError(SQLITE_CANTOPEN,
                          "cannot open the node database of another node's folder: " + why);
    }
  }
}

}  // namespace

DatabaseError::DatabaseError(int extended_code, const std::string& message)
    : Error(message), extended_code_(extended_code) {}

void close_connection(sqlite3* db) {
  // The rollback below must not be cut short by a spent step budget.
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  if (sqlite3_get_autocommit(db) == 0) {
    // Never throw from a destructor: a failed rollback is undone by the
    // engine anyway when the connection closes.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
}

void finalize_statement(sqlite3_stmt* stmt) { sqlite3_finalize(stmt); }

Statement::Statement(sqlite3* db, StatementPtr stmt) : db_(db), stmt_(std::move(stmt)) { step(); }

void Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) {
    has_row_ = true;
  } else if (rc == SQLITE_DONE) {
    has_row_ = false;
  } else {
    has_row_ = false;
    throw_sqlite(db_, rc, "running a statement");
  }
}

std::optional<Row> Statement::next() {
  if (!has_row_) return std::nullopt;
  Row row;
  const int columns = column_count();
  row.reserve(static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) row.push_back(column_value(stmt_.get(), c));
  step();
  return row;
}

std::vector<Row> Statement::fetch_all() {
  std::vector<Row> rows;
  while (std::optional<Row> row = next()) rows.push_back(std::move(*row));
  return rows;
}

int Statement::column_count() const { return sqlite3_column_count(stmt_.get()); }

std::optional<Connection> Connection::open(const std::filesystem::path& file,
                                           const OpenOptions& options) {
  int flags = options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
  if (options.no_follow) flags |= SQLITE_OPEN_NOFOLLOW;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(util::path_to_utf8(file).c_str(), &raw, flags, nullptr);
  Connection connection(raw);  // owns the handle even when the open failed
  if (rc != SQLITE_OK) {
    util::print_line(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    return std::nullopt;
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_handler(raw, busy_handler, nullptr);
  if (options.untrusted) harden(raw);
  if (options.step_budget > 0) {
    connection.rounds_left_ =
        std::make_unique<std::int64_t>((options.step_budget + kProgressSteps - 1) / kProgressSteps);
    sqlite3_progress_handler(raw, static_cast<int>(kProgressSteps), spend_step_budget,
                             connection.rounds_left_.get());
  }
  return connection;
}

Statement Connection::execute(std::string_view sql, const Params& params) {
  sqlite3* db = db_.get();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  check_sqlite(db, sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail),
               "preparing a statement");
  StatementPtr stmt(raw);
  if (raw == nullptr) throw DatabaseError(SQLITE_MISUSE, "no statement in the query text");
  const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (!skip_space_and_comments(rest).empty()) {
    throw DatabaseError(SQLITE_MISUSE, "only one statement can run at a time");
  }
  if (sqlite3_bind_parameter_count(raw) != static_cast<int>(params.size())) {
    throw DatabaseError(SQLITE_RANGE,
                        "the statement uses " + std::to_string(sqlite3_bind_parameter_count(raw)) +
                            " values, " + std::to_string(params.size()) + " were supplied");
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    bind_value(db, raw, static_cast<int>(i + 1), params[i]);
  }
  if (is_row_changing(raw, sql)) begin_if_none_open();
  return Statement(db, std::move(stmt));
}

void Connection::begin_if_none_open() {
  if (!in_transaction()) {
    check_sqlite(db_.get(), sqlite3_exec(db_.get(), "BEGIN", nullptr, nullptr, nullptr),
                 "beginning a transaction");
  }
}

void Connection::begin_immediate() {
  check_sqlite(db_.get(), sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
               "beginning a write transaction");
}

void Connection::rollback() noexcept {
  if (in_transaction()) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Connection::commit() {
  if (!in_transaction()) return;
  check_sqlite(db_.get(), sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr),
               "committing");
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

WriteTransaction::WriteTransaction(Connection& connection) : connection_(connection) {
  connection_.begin_immediate();
}

WriteTransaction::~WriteTransaction() {
  if (!committed_) connection_.rollback();
}

void WriteTransaction::commit() {
  connection_.commit();
  committed_ = true;
}

bool table_exists(Connection& connection, std::string_view table) {
  return connection
      .execute("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?",
               {std::string(table)})
      .next()
      .has_value();
}

Cursor::Cursor(Connection connection, std::string_view sql, const Params& params)
    : connection_(std::move(connection)), statement_(connection_.execute(sql, params)) {}

std::filesystem::path get_database_file_path() {
  return util::path_from_utf8(module_path()) / kDatabaseFileName;
}

bool database_exists() {
  // A node database is never placed before it is complete, so an empty file is
  // what a crashed older setup or an outside `touch` left: no database.
  std::error_code ec;
  const std::filesystem::path file = get_database_file_path();
  return std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) > 0;
}

std::optional<Connection> get_connection(
    bool checkifexisting, const std::optional<std::filesystem::path>& database_file_path) {
  if (database_file_path) return get_connection(*database_file_path, OpenOptions{});
  const bool exists = database_exists();
  if (!exists && checkifexisting) {
    util::fatal_stop(util::kExitDatabaseMissing,
                     "The database does not exist. Try using generate_database");
  }
  if (module_folder_is_foreign()) {
    require_plain_database_files();
    return Connection::open(get_database_file_path(), {.create = false,
                                                       .untrusted = true,
                                                       .step_budget = kForeignDatabaseStepBudget,
                                                       .no_follow = true});
  }
  if (!exists) create_owner_only(get_database_file_path());
  return Connection::open(get_database_file_path());
}

std::optional<Connection> get_connection(const std::filesystem::path& database_file_path,
                                         const OpenOptions& options) {
  return Connection::open(util::path_from_utf8(module_path()) / database_file_path, options);
}

Connection open_node_database() {
  std::optional<Connection> connection = get_connection();
  if (!connection) {
    throw DatabaseError(SQLITE_CANTOPEN, "cannot open the node database " +
                                             util::path_to_utf8(get_database_file_path()));
  }
  return std::move(*connection);
}

Cursor execute(std::string_view query, const Params& extra_data) {
  return Cursor(open_node_database(), query, extra_data);
}

void update(std::string_view query, const Params& extra_data) {
  Cursor cursor = execute(query, extra_data);
  cursor.fetch_all();
  cursor.connection().commit();
}

void insert(std::string_view query, const Params& extra_data) { update(query, extra_data); }

std::optional<Value> query_one(std::string_view query, const Params& extra_data) {
  Cursor cursor = execute(query, extra_data);
  std::optional<Row> row = cursor.next();
  if (!row || row->size() != 1 || std::holds_alternative<std::monostate>(row->front())) {
    return std::nullopt;
  }
  return std::move(row->front());
}

std::vector<Row> query_all(std::string_view query, const Params& extra_data) {
  return execute(query, extra_data).fetch_all();
}

}  // namespace karvelt::store
