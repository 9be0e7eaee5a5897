// Registry operations, each opening its own connection per call, next to the
// floor: a bare SQLite open, the same statement and close of the same file.
// The node database holds 1,000 nodes, 10,000 owned items and 100,000 fingers
// (ten per item).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>

#include "bench/scratch_node.h"
#include "karvelt/store/database_query_addresses.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/database_query_nodes.h"

namespace {

using karvelt::bench::ScratchNode;

constexpr int kNodes = 1000;
constexpr int kItems = 10000;
constexpr int kFingersPerItem = 10;
// Must lie between 1 and kItems to have fingers. Its ten come from indexes 42410 to 42419 in fill,
// five with data version 1 and five with version 2.
constexpr std::int64_t kItemWithFingers = 4242;

// Public-key texts as long as real ones (1100 hex digits for a 4096-bit key).
std::string node_key(std::int64_t n) {
  // The number replaces the end of the padding, so the length stays 1100 while different numbers
  // give different keys. 1000000 becomes 1093 letters and 7 digits.
  const std::string number = std::to_string(n);
  return std::string(1100 - number.size(), 'a') + number;
}

// Stops the whole run when building the data fails, so that no figures come from a partly filled
// database.
void check(int rc, int want) {
  if (rc != want) std::abort();
}

// Rows written through one prepared statement per table in one transaction,
// so building the data set takes well under a second.
void fill(const std::string& file) {
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  // Prepares the statement once and runs it count times; bind receives the zero-based row index
  // and sets the parameters for that row.
  const auto run_many = [db](const char* sql, int count,
                             const std::function<void(sqlite3_stmt*, int)>& bind) {
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK);
    for (int i = 0; i < count; ++i) {
      bind(stmt, i);
      check(sqlite3_step(stmt), SQLITE_DONE);
      // A statement that has been stepped must be reset before it accepts new bindings for the
      // next row.
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
  };
  run_many("INSERT INTO node (ip, port, pubkey, last_connection_unixtime) VALUES (?, ?, ?, ?)",
           kNodes, [](sqlite3_stmt* stmt, int i) {
             const std::string ip =
                 "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
             // SQLite has to copy this text, because the local string is gone by the time run_many
             // steps the statement. The literals below outlive it and need no copy.
             sqlite3_bind_text(stmt, 1, ip.c_str(), -1, SQLITE_TRANSIENT);
             sqlite3_bind_text(stmt, 2, "46000", -1, SQLITE_STATIC);
             sqlite3_bind_text(stmt, 3, node_key(i + 1).c_str(), -1, SQLITE_TRANSIENT);
             // Half of the filled nodes get a connection time and the others 0, so the validated
             // pick has 500 of them to choose from.
             if (i % 2 == 0) {
               sqlite3_bind_text(stmt, 4, "2024-01-01 00:00:00", -1, SQLITE_STATIC);
             } else {
               sqlite3_bind_int(stmt, 4, 0);
             }
           });
  run_many("INSERT INTO data_owned (name, key, pubkey, data_version) VALUES (?, 'k', 'own', ?)",
           kItems, [](sqlite3_stmt* stmt, int i) {
             sqlite3_bind_text(stmt, 1, ("item" + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
             sqlite3_bind_int(stmt, 2, 1 + i % 3);
           });
  run_many("INSERT INTO finger (nodeid, dataid, data_version) VALUES (?, ?, ?)",
           kItems * kFingersPerItem, [](sqlite3_stmt* stmt, int i) {
             // Steps of 7 spread an item's fingers over different nodes: item 4242 gets nodes 871,
             // 878 and so on up to 934. This and the next line assume that ids in the fresh tables
             // start at 1.
             sqlite3_bind_int(stmt, 1, 1 + (i * 7) % kNodes);
             sqlite3_bind_int(stmt, 2, 1 + i / kFingersPerItem);
             sqlite3_bind_int(stmt, 3, 1 + i % 2);
           });
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// The node with its identity and its registries filled, made once.
ScratchNode& node() {
  // Declared before the flag because the fill needs the scratch database to exist. Both are
  // initialised by the first call only.
  static ScratchNode scratch;
  static const bool filled = [] {
    // The own key uses number 0 and the filled nodes 1 to 1000, so no filled node shares the
    // node's own key.
    karvelt::store::set_rsa_hex_keys("own-private", node_key(0));
    fill(scratch.database());
    return true;
  }();
  (void)filled;
  return scratch;
}

// Opens the database, runs one statement to its end and closes, committing
// when the statement wrote (autocommit).
void bare(const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
  // Opening is part of the measured cost, as in the registry calls. Without the create flag, a
  // missing file is not silently replaced by an empty one.
  sqlite3* db = nullptr;
  sqlite3_open_v2(node().database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  bind(stmt);
  while (sqlite3_step(stmt) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
  // Finalizing comes first because sqlite3_close refuses to close a connection that still has
  // statements.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

void BM_GetNumberOfFingers(benchmark::State& state) {
  // Called before the loop so that building the data set is not counted in the first iteration.
  // The other benchmarks do the same.
  node();
  for (auto _ : state)
    benchmark::DoNotOptimize(karvelt::store::get_number_of_fingers(kItemWithFingers));
}
BENCHMARK(BM_GetNumberOfFingers);

void BM_BareGetNumberOfFingers(benchmark::State& state) {
  node();
  for (auto _ : state) {
    // The item id is bound twice: the inner query finds the newest version and the outer one
    // counts its fingers. For item 4242 that is version 2 with five fingers, not all ten.
    bare(
        "SELECT COUNT(*) FROM finger WHERE dataid = ? AND data_version = "
        "(SELECT MAX(0, IFNULL(MAX(data_version), 0)) FROM finger WHERE dataid = ?)",
        [](sqlite3_stmt* stmt) {
          sqlite3_bind_int64(stmt, 1, kItemWithFingers);
          sqlite3_bind_int64(stmt, 2, kItemWithFingers);
        });
  }
}
BENCHMARK(BM_BareGetNumberOfFingers);

void BM_GetRandomNodeIdValidated(benchmark::State& state) {
  node();
  for (auto _ : state) benchmark::DoNotOptimize(karvelt::store::get_random_node_id(true));
}
BENCHMARK(BM_GetRandomNodeIdValidated);

void BM_BareGetRandomNodeIdValidated(benchmark::State& state) {
  node();
  for (auto _ : state) {
    // The address and key bound here match none of the filled nodes, so only the connection time
    // narrows the choice. Ordering by RANDOM() visits every matching row, so the cost grows with
    // the node table.
    bare(
        "SELECT id FROM node WHERE (ip != ? OR port != ?) AND pubkey != ? "
        "AND last_connection_unixtime != 0 ORDER BY RANDOM() LIMIT 1",
        [](sqlite3_stmt* stmt) {
          sqlite3_bind_text(stmt, 1, "127.0.0.1", -1, SQLITE_STATIC);
          sqlite3_bind_text(stmt, 2, "46000", -1, SQLITE_STATIC);
          sqlite3_bind_text(stmt, 3, "DUMMY", -1, SQLITE_STATIC);
        });
  }
}
BENCHMARK(BM_BareGetRandomNodeIdValidated);

// Each iteration leaves a row behind, so the node table grows during the run. In the default
// registration order the random picks above have finished by then.
void BM_InsertNodeNewKey(benchmark::State& state) {
  node();
  // Static: a repetition must not register the keys of the one before, which would measure a
  // lookup that finds the key instead of a committed insert.
  static std::int64_t next = 1'000'000;
  for (auto _ : state) {
    karvelt::store::insert_node("192.0.2.1", 46001, node_key(next++));
  }
}
BENCHMARK(BM_InsertNodeNewKey);

void BM_BareInsertNode(benchmark::State& state) {
  node();
  // Starts a million above the counter of the registry benchmark, so the two sets of new keys stay
  // apart for up to a million inserts.
  static std::int64_t next = 2'000'000;
  for (auto _ : state) {
    const std::string key = node_key(next++);
    bare("INSERT INTO node (ip, port, pubkey, rem) VALUES (?, ?, ?, ?)",
         [&key](sqlite3_stmt* stmt) {
           sqlite3_bind_text(stmt, 1, "192.0.2.1", -1, SQLITE_STATIC);
           sqlite3_bind_text(stmt, 2, "46001", -1, SQLITE_STATIC);
           // No copy is needed, because key outlives the call to bare, which binds, steps and
           // finalizes the statement before returning.
           sqlite3_bind_text(stmt, 3, key.c_str(), -1, SQLITE_STATIC);
           sqlite3_bind_text(stmt, 4, "UNKNOWN PROVENANCE", -1, SQLITE_STATIC);
         });
  }
}
BENCHMARK(BM_BareInsertNode);

void BM_GetAddressListAsDict10Fingers(benchmark::State& state) {
  node();
  for (auto _ : state) {
    benchmark::DoNotOptimize(karvelt::store::get_address_list_as_dict(kItemWithFingers));
  }
}
BENCHMARK(BM_GetAddressListAsDict10Fingers);

void BM_BareAddressListQuery(benchmark::State& state) {
  node();
  for (auto _ : state) {
    // There is no version filter here, so all ten fingers of the item are joined to their nodes,
    // unlike in the count above.
    bare(
        "SELECT node.ip, node.port, node.pubkey FROM finger JOIN node ON node.id = "
        "finger.nodeid WHERE finger.dataid = ? ORDER BY finger.id",
        [](sqlite3_stmt* stmt) { sqlite3_bind_int64(stmt, 1, kItemWithFingers); });
  }
}
BENCHMARK(BM_BareAddressListQuery);

void BM_UpdateFingerQuality(benchmark::State& state) {
  node();
  for (auto _ : state) karvelt::store::update_finger_quality(1, 777, false);
}
BENCHMARK(BM_UpdateFingerQuality);

void BM_BareUpdateFingerQuality(benchmark::State& state) {
  node();
  for (auto _ : state) {
    // Finger 777 exists among the 100,000 filled. Rewriting the same row each time raises its
    // counters but keeps the table size constant, and every iteration includes a commit.
    bare(
        "UPDATE finger SET connection_tries = connection_tries + 1, "
        "connection_fails = connection_fails + 1 WHERE id = ?",
        [](sqlite3_stmt* stmt) { sqlite3_bind_int64(stmt, 1, 777); });
  }
}
BENCHMARK(BM_BareUpdateFingerQuality);

}  // namespace

BENCHMARK_MAIN();
