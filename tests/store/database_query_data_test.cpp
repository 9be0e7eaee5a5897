#include "karvelt/store/database_query_data.h"

#include <string>

#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_fingers.h"
#include "tests/support/node_dir.h"
#include "tests/support/registry_node.h"

namespace karvelt::store {
namespace {

using testing::kOwnPubkey;

class DataRecordsTest : public testing::RegistryTest {
 protected:
  // Dereferences the optional without a check, so the id must belong to an existing owned item.
  static std::int64_t owned_version(std::int64_t id) { return *get_owned_data_version(id); }
};

TEST_F(DataRecordsTest, OwnedLookupsFoundAndNotFound) {
  const std::int64_t id = add_owned("movie", "owner-key");
  update(
      "UPDATE data_owned SET originalfilename = 'movie.mkv', iv = 77, wanted_fingers = 4 "
      "WHERE id = ?",
      {id});
  EXPECT_EQ(get_link_dataid_by_name("movie"), id);
  EXPECT_EQ(get_link_data_by_name("movie"),
            (OwnedLinkData{"movie", "movie.mkv", "aes-key-text", 77}));
  EXPECT_EQ(get_link_data_by_dataid(id), (LinkNames{"movie", "movie.mkv"}));
  EXPECT_EQ(get_originalfilename_from_data("movie", "owner-key"), "movie.mkv");
  EXPECT_EQ(get_nonce_from_dataid(id), 77);
  EXPECT_EQ(get_wanted_fingers(id), 4);
  EXPECT_EQ(get_owned_data_version(id), 1);

  EXPECT_EQ(get_link_dataid_by_name("none"), std::nullopt);
  EXPECT_EQ(get_link_data_by_name("none"), std::nullopt);
  // An unknown id yields a default LinkNames here, not nullopt as in the lookups around it, so a
  // caller has to look at the fields to notice the miss.
  EXPECT_EQ(get_link_data_by_dataid(999), LinkNames{});
  EXPECT_EQ(get_originalfilename_from_data("movie", "other-key"), std::nullopt);
  EXPECT_EQ(get_nonce_from_dataid(999), std::nullopt);
  EXPECT_EQ(get_wanted_fingers(999), std::nullopt);
  EXPECT_EQ(get_owned_data_version(999), std::nullopt);
  // False also covers a missing item: the result alone can't tell an unknown id from a cleared
  // flag.
  EXPECT_FALSE(get_afar_flag_from_id(999));
}

// A real in an integer column is cut to its whole part; one beyond 64 bits has none.
TEST_F(DataRecordsTest, RealCellsBecomeIntegersOnlyInRange) {
  const std::int64_t id = add_owned("movie", "owner-key");
  update("UPDATE data_owned SET data_version = 2.5, wanted_fingers = 1e19 WHERE id = ?", {id});
  EXPECT_EQ(get_owned_data_version(id), 2);
  EXPECT_THROW(get_wanted_fingers(id), DatabaseError);
}

// On a file system that ignores case, "Movie" and "movie" would share one item file.
TEST_F(DataRecordsTest, NamesDifferingOnlyInCase) {
  add_owned("Movie", "owner-key");
  EXPECT_EQ(get_owned_name_differing_in_case("movie"), "Movie");
  EXPECT_EQ(get_owned_name_differing_in_case("MOVIE"), "Movie");
  EXPECT_EQ(get_owned_name_differing_in_case("Movie"), std::nullopt);
  EXPECT_EQ(get_owned_name_differing_in_case("movies"), std::nullopt);
}

TEST_F(DataRecordsTest, UnsetCellsComeBackAsStored) {
  insert("INSERT INTO data_owned (name) VALUES ('bare')");
  // The row sets only its name: the two text cells come back as nullopt, while the iv reads 0.
  EXPECT_EQ(get_link_data_by_name("bare"), (OwnedLinkData{"bare", std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(get_link_data_by_dataid(*get_link_dataid_by_name("bare")),
            (LinkNames{"bare", std::nullopt}));
}

TEST_F(DataRecordsTest, SharedLookupsAndChanges) {
  insert_data_shared("song", "owner-a");
  const std::int64_t id = get_shared_data_id_by_name_and_rsapub("song", "owner-a");
  EXPECT_GT(id, 0);
  EXPECT_EQ(get_shared_data_version(id), 1);
  EXPECT_EQ(get_shared_data_name(id), "song");
  set_shared_data_version(id, 5, 4096);
  EXPECT_EQ(get_link_data_by_name_and_rsapub("song", "owner-a"), (LinkData{"song", 5, 4096}));

  // A missing shared item gives 0 for id and version but nullopt for the name.
  EXPECT_EQ(get_shared_data_id_by_name_and_rsapub("song", "owner-b"), 0);
  EXPECT_EQ(get_shared_data_version(999), 0);
  EXPECT_EQ(get_shared_data_name(999), std::nullopt);

  // Name and owner key together are unique. The repeat throws, the same name under owner-b goes
  // in, and the count of 2 confirms that the refused insert left no row.
  EXPECT_THROW(insert_data_shared("song", "owner-a"), DatabaseError);
  insert_data_shared("song", "owner-b");
  EXPECT_EQ(count_rows("data_shared"), 2);
}

TEST_F(DataRecordsTest, SharedItemWinsOverOwnedItemOfSameNameAndKey) {
  const std::int64_t owned = add_owned("doc", "owner");
  set_owned_data_version(owned, 3);
  // With only the owned row present the lookup falls back to it, giving its version 3 and 0 as the
  // third value. Once a shared row exists, its 9 and 1 replace both.
  EXPECT_EQ(get_link_data_by_name_and_rsapub("doc", "owner"), (LinkData{"doc", 3, 0}));
  insert_data_shared("doc", "owner");
  set_shared_data_version(get_shared_data_id_by_name_and_rsapub("doc", "owner"), 9, 1);
  EXPECT_EQ(get_link_data_by_name_and_rsapub("doc", "owner"), (LinkData{"doc", 9, 1}));
  EXPECT_EQ(get_link_data_by_name_and_rsapub("doc", "stranger"), std::nullopt);
}

TEST_F(DataRecordsTest, VersionAndWantedFingerChanges) {
  const std::int64_t id = add_owned("item");
  set_next_data_version(id);
  set_next_data_version(id);
  EXPECT_EQ(owned_version(id), 3);
  set_owned_data_version(id, 10);
  EXPECT_EQ(owned_version(id), 10);
  set_wanted_fingers(id, 2);
  EXPECT_EQ(get_wanted_fingers(id), 2);
}

TEST_F(DataRecordsTest, RandomPicksNeedAKeyAndForNotSharedAFinger) {
  EXPECT_EQ(get_random_local_data_id(), std::nullopt);
  add_owned("empty-key", kOwnPubkey, "");
  insert("INSERT INTO data_owned (name) VALUES ('null-key')");
  // Neither row may be drawn, so the pick stays empty until keyed arrives; as the sole candidate
  // it makes a random result predictable.
  EXPECT_EQ(get_random_local_data_id(), std::nullopt);
  const std::int64_t keyed = add_owned("keyed");
  EXPECT_EQ(get_random_local_data_id(), keyed);

  EXPECT_EQ(get_random_not_shared_data(), std::nullopt);
  insert_finger(1, *get_link_dataid_by_name("empty-key"));
  EXPECT_EQ(get_random_not_shared_data(), std::nullopt);
  insert_finger(1, keyed);
  EXPECT_EQ(get_random_not_shared_data(), keyed);
}

TEST_F(DataRecordsTest, DeleteOwnedDataLeavesItsFingers) {
  const std::int64_t id = add_owned("gone");
  insert_finger(1, id);
  EXPECT_FALSE(delete_owned_data("never-there"));
  EXPECT_TRUE(delete_owned_data("gone"));
  EXPECT_EQ(get_link_dataid_by_name("gone"), std::nullopt);
  // The finger outlives its item. delete_fingers looks the item up by name, so a caller that wants
  // both gone has to run it before delete_owned_data.
  EXPECT_EQ(get_all_fingers(id).size(), 1U);
  EXPECT_FALSE(delete_owned_data("gone"));
}

TEST_F(DataRecordsTest, AddressListUpdatesOnlyWithANewerTime) {
  const std::int64_t id = add_owned("listed", "owner");
  const auto stored = [id] {
    return query_all("SELECT address_list, address_list_epoc_time FROM data_owned WHERE id = ?",
                     {id})
        .at(0);
  };
  EXPECT_EQ(try_update_address_list("listed", "owner", "first", 100), RowUpdate::kUpdated);
  EXPECT_EQ(take_output(), "Update address list for name: listed\n");
  EXPECT_EQ(stored(), (Row{"first", std::int64_t{100}}));

  // The new time must be strictly greater than the stored 100: an equal 100 is refused just like
  // 99, and text and time both stay as they were.
  for (const std::int64_t older_or_same : {100, 99}) {
    EXPECT_EQ(try_update_address_list("listed", "owner", "stale", older_or_same),
              RowUpdate::kStale);
    EXPECT_EQ(take_output(), "Abort insert, data is stale (too old)\n");
  }
  EXPECT_EQ(stored(), (Row{"first", std::int64_t{100}}));

  // Time 500 would be new enough, so the refusal can come only from the owner key.
  EXPECT_EQ(try_update_address_list("listed", "someone-else", "foreign", 500), RowUpdate::kNoItem);
  EXPECT_EQ(take_output(),
            "#Error: no owned data named [listed] with that owner key, address list not stored\n");
  EXPECT_EQ(stored(), (Row{"first", std::int64_t{100}}));
}

TEST_F(DataRecordsTest, AfarFlagOfAnItemWithoutCompanions) {
  const std::int64_t id = add_owned("alone");
  // The flag goes to the item and to the names with _tr and _sub appended, each with its own
  // result; missing companions are reported but don't stop the item's update.
  EXPECT_EQ(set_afar_flag("alone", true),
            (AfarFlagUpdate{RowUpdate::kUpdated, RowUpdate::kNoItem, RowUpdate::kNoItem}));
  EXPECT_EQ(take_output(),
            "#Error: could not set afar flag for data name [alone_tr]\n"
            "#Error: could not set afar flag for data name [alone_sub]\n");
  EXPECT_TRUE(get_afar_flag_from_id(id));
  EXPECT_TRUE(get_afar_flag_from_name("alone"));
  EXPECT_EQ(owned_version(id), 2);

  // Setting the value already stored leaves the version at 2. A real change raises it, as clearing
  // the flag does below, giving 3.
  EXPECT_EQ(set_afar_flag("alone", true).item, RowUpdate::kUnchanged);
  take_output();
  EXPECT_EQ(owned_version(id), 2);

  set_afar_flag("alone", false);
  take_output();
  EXPECT_FALSE(get_afar_flag_from_id(id));
  EXPECT_EQ(owned_version(id), 3);
  EXPECT_EQ(query_one("SELECT hide_my_address FROM data_owned WHERE id = ?", {id}),
            Value{std::int64_t{0}});
}

TEST_F(DataRecordsTest, AfarFlagReachesBothCompanions) {
  const std::int64_t item = add_owned("pack");
  const std::int64_t tr = add_owned("pack_tr");
  const std::int64_t sub = add_owned("pack_sub");
  EXPECT_EQ(set_afar_flag("pack", true),
            (AfarFlagUpdate{RowUpdate::kUpdated, RowUpdate::kUpdated, RowUpdate::kUpdated}));
  EXPECT_EQ(take_output(), "");
  for (const std::int64_t id : {item, tr, sub}) {
    EXPECT_TRUE(get_afar_flag_from_id(id));
    EXPECT_EQ(owned_version(id), 2);
  }
}

TEST_F(DataRecordsTest, AfarFlagOfAnUnknownName) {
  EXPECT_FALSE(get_afar_flag_from_name("ghost"));
  EXPECT_EQ(take_output(), "#Error: could not get afar flag for data name [ghost]\n");
}

TEST_F(DataRecordsTest, FolderNumbersPerOwner) {
  EXPECT_EQ(get_folder(kOwnPubkey), "local");
  // The node's own key maps to local without using up a row, so the first foreign owner still gets
  // number 1.
  EXPECT_EQ(count_rows("folder"), 0);
  EXPECT_EQ(get_folder("owner-a"), "1");
  EXPECT_EQ(get_folder("owner-a"), "1");
  EXPECT_EQ(get_folder("owner-b"), "2");
  EXPECT_EQ(count_rows("folder"), 2);
}

#ifndef _WIN32
// POSIX only: forks the asking processes.
TEST_F(DataRecordsTest, EightProcessesAskingForOneNewOwnerShareOneFolder) {
  // The children share no memory with the parent, so each hands its answer back through a file of
  // its own.
  const std::filesystem::path results = dir();
  ASSERT_TRUE(testing::run_in_processes(8, [&results](int i) {
    testing::write_text(results / ("folder-" + std::to_string(i)), get_folder("new-owner"));
  }));
  // Whichever process comes first must create the row and the other seven must find it; a separate
  // check and insert could give several rows or numbers.
  EXPECT_EQ(count_rows("folder"), 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(testing::read_text(results / ("folder-" + std::to_string(i))), "1") << i;
  }
}
#endif

}  // namespace
}  // namespace karvelt::store
