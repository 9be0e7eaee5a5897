// Cost of one settings lookup, which opens its own connection per call, next to
// the floor: a bare SQLite open, one query and close of the same file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "store/configuration.h"
#include "store/database_connection.h"
#include "store/generate_database.h"
#include "store/locator.h"
#include "util/console.h"

namespace {

// A node database in a scratch directory, created once for the whole run.
class ScratchNode {
 public:
  ScratchNode() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "karvelt-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    karvelt::store::set_module_path(dir_);
    karvelt::util::set_console(&sink_);
    karvelt::store::create_software_database();
  }
  ~ScratchNode() {
    karvelt::util::set_console(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::string database() const { return (dir_ / "karvelt.db").string(); }

 private:
  std::filesystem::path dir_;
  std::ostringstream sink_;
};

ScratchNode& node() {
  static ScratchNode scratch;
  return scratch;
}

void BM_GetConfigurationValue(benchmark::State& state) {
  node();
  for (auto _ : state) {
    benchmark::DoNotOptimize(karvelt::store::get_configuration_value("port"));
  }
}
BENCHMARK(BM_GetConfigurationValue);

void BM_BareSqliteOpenQueryClose(benchmark::State& state) {
  const std::string file = node().database();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM configuration_int WHERE name = ?", -1, &stmt,
                       nullptr);
    sqlite3_bind_text(stmt, 1, "port", -1, SQLITE_STATIC);
    if (sqlite3_step(stmt) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_BareSqliteOpenQueryClose);

}  // namespace

BENCHMARK_MAIN();
