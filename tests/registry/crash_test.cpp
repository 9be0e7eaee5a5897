// Refreshing children killed at random moments: after every kill each registry file and each
// companion item holds whole tables that list the holders of some earlier moment, the node
// database is sound and no counter value was reserved twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "karvelt/publish/insert_data.h"
#include "karvelt/registry/address_registry.h"
#include "karvelt/store/address_map.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_keys.h"
#include "tests/publish/crash_rounds.h"
#include "tests/publish/item_reader.h"

namespace karvelt::registry {
namespace {

using testing::item_data;
using testing::item_row;
using testing::write_text;

// One more holder of item `item_id`: a node and its finger.
void add_holder(std::int64_t item_id, long k) {
  store::insert("INSERT INTO node (ip, port, pubkey) VALUES ('192.0.2.1', '46000', ?)",
                {"holder-" + std::to_string(k)});
  const auto node = store::query_one("SELECT MAX(id) FROM node");
  store::insert_finger(std::get<std::int64_t>(node.value()), item_id);
}

// Refreshes k = first, first + 1, ...: a new holder of "item", then the rewrite and
// republication of both its registry files.
void refresh_logged(long first, long count, std::int64_t item_id) {
  testing::log_reservations([&] {
    for (long k = first; k < first + count; ++k) {
      add_holder(item_id, k);
      refresh_data_addresses(item_id);
    }
  });
}

[[noreturn]] void refresh_rounds(long first, long count, std::int64_t item_id) {
  testing::run_child([&] { refresh_logged(first, count, item_id); });
}

// A journal the engine would roll back: it exists and its first byte is not zero. A kill right
// after the journal was created leaves it empty; the engine ignores that one until the next write.
bool is_hot_journal(const std::filesystem::path& journal) {
  std::ifstream in(journal, std::ios::binary);
  char first = 0;
  return in.get(first) && first != 0;
}

// The holders only grow, so any registry table written earlier lists a prefix of today's.
bool lists_a_prefix(const store::AddressMap& listed, const store::AddressMap& holders) {
  return !listed.empty() && listed.size() <= holders.size() &&
         std::equal(listed.begin(), listed.end(), holders.begin());
}

class CrashTest : public testing::KillRoundsTest {
 protected:
  // After a killed refresh: each registry file, as the next rewrite opens it (rolling back what
  // a killed rewrite left in its journal), and each companion item hold whole tables that list
  // the holders of some earlier moment; the node database is sound.
  void check_registry() {
    EXPECT_EQ(store::query_one("PRAGMA integrity_check"), store::Value{"ok"});
    const store::AddressMap holders = get_all_addresses("item");
    for (const std::string companion : {"item_tr", "item_sub"}) {
      SCOPED_TRACE(companion);
      const std::string file = "trans/" + companion + ".atf";
      {
        auto rewriter = store::Connection::open(std::filesystem::absolute(file));
        ASSERT_TRUE(rewriter.has_value());
        EXPECT_EQ(rewriter->execute("PRAGMA integrity_check").fetch_all().at(0).at(0),
                  store::Value{"ok"});
      }
      EXPECT_FALSE(is_hot_journal(file + "-journal"));
      EXPECT_TRUE(lists_a_prefix(load_addresses(file), holders));

      publish::finish_interrupted_insertion(companion);
      const auto row = item_row(companion);
      if (!row) {
        testing::forget_ranges(companion);
        continue;
      }
      write_text("published.atf", item_data(companion));
      EXPECT_TRUE(lists_a_prefix(load_addresses("published.atf"), holders));
      std::filesystem::remove("published.atf");
      check_ranges(companion, row->next_safe_iv);
    }
    check_no_temporaries();
  }
};

TEST_F(CrashTest, KilledRegistryRefreshNeverLeavesABrokenRegistryFileOrAReusedCounter) {
  store::set_rsa_hex_keys("own-private-key-text", "own-public-key-text");
  store::insert("INSERT INTO data_owned (name, address_translation_file, key) VALUES (?, ?, ?)",
                {std::string("item"), std::string("0"), std::string(64, '0')});
  const std::int64_t item_id = store::get_link_dataid_by_name("item").value();
  std::filesystem::create_directory(get_translation_folder());
  create_address_registry_files("item");
  kill_loop([&] { refresh_logged(-4, 4, item_id); },
            [&](long round) { refresh_rounds(round * 1000 + 1, 1000, item_id); },
            [this] { check_registry(); }, 100);
  std::cout << "holders at the end: " << get_all_addresses("item").size() << "\n";
}

}  // namespace
}  // namespace karvelt::registry
