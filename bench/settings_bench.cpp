// Cost of one settings lookup, which opens its own connection per call, next to
// the floor: a bare SQLite open, one query and close of the same file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "bench/scratch_node.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_connection.h"

namespace {

using karvelt::bench::ScratchNode;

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
