// Storage walk, owned-data listing and offer search on a node of realistic size:
// 10,000 owned items with 100,000 fingers over 101 nodes. The walk runs over the
// data store named by KARVELT_BENCH_STORE (the comparison script makes one of
// 100,000 files and times `du -sb` on it in the same run).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/scratch_node.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_listings.h"
#include "karvelt/store/database_query_offer.h"
#include "karvelt/store/database_query_storage.h"

namespace {

namespace fs = std::filesystem;
using karvelt::bench::ScratchNode;
using karvelt::store::Connection;

constexpr std::int64_t kItems = 10000;
constexpr std::int64_t kFingersPerItem = 10;
constexpr std::int64_t kNodes = 100;
constexpr char kPeerKey[] = "peer-key";

// Node 1 is the peer; it holds one finger of every even item. Every item
// wants 12 fingers and has 10, so odd items can be offered to the peer.
void fill_database() {
  Connection connection = karvelt::store::open_node_database();
  connection.execute("INSERT INTO node (ip, port, pubkey) VALUES ('10.0.0.1', '1', ?)",
                     {std::string(kPeerKey)});
  for (std::int64_t n = 2; n <= kNodes + 1; ++n) {
    connection.execute("INSERT INTO node (ip, port, pubkey) VALUES ('10.0.1.1', ?, ?)",
                       {std::to_string(n), "key-" + std::to_string(n)});
  }
  for (std::int64_t item = 1; item <= kItems; ++item) {
    const std::string name = "item-" + std::to_string(item);
    connection.execute(
        "INSERT INTO data_owned (name, originalfilename, key, wanted_fingers) "
        "VALUES (?, ?, 'k', 12)",
        {name, name + ".txt"});
    for (std::int64_t i = 0; i < kFingersPerItem; ++i) {
      const std::int64_t node = (item % 2 == 0 && i == 0) ? 1 : 2 + (item * 10 + i) % kNodes;
      connection.execute("INSERT INTO finger (nodeid, dataid) VALUES (?, ?)", {node, item});
    }
  }
  connection.commit();
}

// The node with its database, the item files and a few shared files, made once.
ScratchNode& node() {
  static ScratchNode scratch;
  static const bool filled = [] {
    fill_database();
    fs::create_directories("data/local");
    fs::create_directories("data/1");
    for (std::int64_t item = 1; item <= kItems; ++item) {
      std::ofstream("data/local/item-" + std::to_string(item) + ".aes") << std::string(1000, 'x');
    }
    for (int i = 0; i < 100; ++i) {
      std::ofstream("data/1/shared-" + std::to_string(i)) << std::string(1000, 's');
    }
    return true;
  }();
  (void)filled;
  fs::current_path(scratch.dir());
  return scratch;
}

void BM_SharedFilesWalk(benchmark::State& state) {
  const char* store = std::getenv("KARVELT_BENCH_STORE");
  if (store == nullptr) {
    state.SkipWithError("KARVELT_BENCH_STORE names no data store");
    return;
  }
  const fs::path previous = fs::current_path();
  fs::current_path(store);
  for (auto _ : state) benchmark::DoNotOptimize(karvelt::store::get_shared_files_size());
  fs::current_path(previous);
}
BENCHMARK(BM_SharedFilesWalk)->Unit(benchmark::kMillisecond);

void BM_FlushOwnedData(benchmark::State& state) {
  node();
  for (auto _ : state) karvelt::store::flush_owned_data();
}
BENCHMARK(BM_FlushOwnedData)->Unit(benchmark::kMillisecond);

// The same cells gathered the per-item way: three lookups per item.
void BM_OwnedCellsPerItem(benchmark::State& state) {
  node();
  for (auto _ : state) {
    for (std::int64_t item = 1; item <= kItems; ++item) {
      benchmark::DoNotOptimize(karvelt::store::get_number_of_fingers(item));
      benchmark::DoNotOptimize(karvelt::store::get_wanted_fingers(item));
      benchmark::DoNotOptimize(karvelt::store::get_owned_file_size(item));
    }
  }
}
BENCHMARK(BM_OwnedCellsPerItem)->Unit(benchmark::kMillisecond)->Iterations(1);

// Half the items are held by the peer already; the others qualify.
void BM_OfferSearch(benchmark::State& state) {
  node();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        karvelt::store::get_valid_dataid_needing_finger_for_swicharoo(1000, kPeerKey, ""));
  }
}
BENCHMARK(BM_OfferSearch)->Unit(benchmark::kMillisecond);

// A peer file above every limit: all 49 draws are made and refused.
void BM_OfferSearchAllRefused(benchmark::State& state) {
  node();
  for (auto _ : state) {
    benchmark::DoNotOptimize(karvelt::store::get_valid_dataid_needing_finger_for_swicharoo(
        std::int64_t{1} << 40, kPeerKey, ""));
  }
}
BENCHMARK(BM_OfferSearchAllRefused)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
