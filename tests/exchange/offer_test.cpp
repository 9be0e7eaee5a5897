// The owner's side: an offer hands out only the published item file, and a confirmed placement
// becomes a known node and a finger at the version placed.
#include "karvelt/exchange/offer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "karvelt/crypto/identity_files.h"
#include "karvelt/exchange/peer_identity.h"
#include "karvelt/exchange/peer_messages.h"
#include "karvelt/integrity/version_check.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/publish/item_integrity.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/item_tree.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/test_keys.h"

namespace karvelt::exchange {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class OfferTest : public testing::FreshNodeDatabaseTest {
 protected:
  void SetUp() override {
    FreshNodeDatabaseTest::SetUp();
    const testing::HexKeyFixture own = testing::test_key_pair(2048);
    store::set_rsa_hex_keys(own.privkey, own.pubkey);
    own_ = own.pubkey;
    peer_ = testing::test_key_pair(4096).pubkey;
    take_output();
  }

  void publish(const std::string& data) {
    write_text("source", data);
    ASSERT_TRUE(publish::insert_our_data("doc", "", "source", own_));
    take_output();
  }

  // Everything the offer hands out until it ends or throws.
  static std::string drain(Offer& offer, bool& failed) {
    std::string out;
    failed = false;
    try {
      for (auto piece = offer.next(); !piece.empty(); piece = offer.next()) {
        out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      }
    } catch (const integrity::IntegrityError&) {
      failed = true;
    }
    return out;
  }

  std::string own_;
  std::string peer_;
};

TEST_F(OfferTest, HandsOutThePublishedFileWithWhatTheHolderIsTold) {
  publish(std::string(1536 * 1024, 'd'));
  std::optional<Offer> offer = Offer::open("doc");
  ASSERT_TRUE(offer);
  const store::OwnedVersion version = *store::get_owned_version("doc");
  EXPECT_EQ(offer->info(),
            (CopyInfo{own_, "doc", 1, 0, version.tree->length, std::nullopt, version.tree->root}));
  // The hashes of the pieces go ahead of the file, for the holder to check each piece by.
  const Bytes leaves = store::get_item_tree_leaves(version.id, version.iv);
  bool failed = false;
  EXPECT_EQ(drain(*offer, failed),
            std::string(leaves.begin(), leaves.end()) + read_text("data/local/doc.aes"));
  EXPECT_FALSE(failed);
  EXPECT_FALSE(Offer::open("unknown"));
}

// What needs the node's own key says one thing when none is stored: the offer, the node's
// introduction and its proof.
TEST_F(OfferTest, ANodeWithoutIdentityIsToldSoOneWay) {
  publish("d");
  store::update("DELETE FROM rsa");
  const std::function<void()> callers[] = {
      [] { (void)Offer::open("doc"); },
      [] { (void)this_node(); },
      [] { (void)prove_identity(PeerRole::kAsker, ProofContext{}); },
  };
  for (const auto& call : callers) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const crypto::MissingIdentityError& error) {
      EXPECT_STREQ(error.what(), "no identity key pair is stored: run karvelt-setup");
    }
  }
}

TEST_F(OfferTest, ADamagedItemFileFailsBeforeItsLastByte) {
  publish(std::string(1536 * 1024, 'd'));
  std::string file = read_text("data/local/doc.aes");
  file[0] = static_cast<char>(file[0] ^ 1);
  write_text("data/local/doc.aes", file);
  std::optional<Offer> offer = Offer::open("doc");
  ASSERT_TRUE(offer);
  bool failed = false;
  EXPECT_LT(drain(*offer, failed).size(), file.size());
  EXPECT_TRUE(failed);
  // Windows keeps a removed file in place until its last handle closes.
  offer.reset();

  write_text("data/local/doc.aes", file.substr(1));
  try {
    Offer::open("doc");
    ADD_FAILURE() << "offered";
  } catch (const integrity::IntegrityError& error) {
    EXPECT_STREQ(error.what(),
                 "the item file of [doc] version 1 is damaged: 1572871 bytes where 1572872 were "
                 "published");
  }
  fs::remove("data/local/doc.aes");
  try {
    Offer::open("doc");
    ADD_FAILURE() << "offered";
  } catch (const integrity::IntegrityError& error) {
    EXPECT_STREQ(error.what(),
                 "the item file of [doc] version 1 is damaged: it is missing or not a regular "
                 "file");
  }
}

TEST_F(OfferTest, RecordsTheHolderAndTheVersionPlaced) {
  publish("first");
  const Holder holder{"10.0.0.5", std::int64_t{46005}, peer_};
  const std::optional<std::int64_t> finger = record_placement(holder, "doc", 1);
  ASSERT_TRUE(finger);
  take_output();
  EXPECT_EQ(store::get_finger_version(*finger), 1);

  // A newer version placed at the same holder refreshes its finger; an older one never lowers it.
  publish("second");
  // The same finger id comes back, so the existing row was updated instead of a second one being
  // added.
  EXPECT_EQ(record_placement(holder, "doc", 2), finger);
  EXPECT_EQ(store::get_finger_version(*finger), 2);
  EXPECT_EQ(record_placement(holder, "doc", 1), finger);
  EXPECT_EQ(store::get_finger_version(*finger), 2);
  // Three placements of one item at one holder leave a single finger.
  EXPECT_EQ(store::get_all_fingers(store::get_link_dataid_by_name("doc")).size(), 1u);
}

TEST_F(OfferTest, RefusesHoldersThatCannotBeKnownNodes) {
  publish("first");
  store::set_configuration_value("ip", std::string("10.0.0.1"));
  store::set_configuration_value("port", std::int64_t{46000});
  // The list is a regular expression, and the doubled backslashes reach it as single ones. The
  // anchor ties the match to the start of the address, as in 192.168.1.7.
  store::set_configuration_value("exclude_ip_list", std::string("^192\\.168\\."));
  struct Case {
    Holder holder;
    std::string name;
  };
  // The first three cases name a published item, so only the holder can cause the refusal. In the
  // last one the holder is acceptable and the item is not known.
  const Case cases[] = {
      {{"10.0.0.1", std::int64_t{46000}, peer_}, "doc"},     // this node's own address
      {{"192.168.1.7", std::int64_t{46000}, peer_}, "doc"},  // excluded
      {{"10.0.0.5", std::int64_t{46005}, own_}, "doc"},      // this node's own key
      {{"10.0.0.5", std::int64_t{46005}, peer_}, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder.ip + " " + c.name);
    EXPECT_EQ(record_placement(c.holder, c.name, 1), std::nullopt);
  }
  EXPECT_TRUE(store::query_all("SELECT id FROM finger").empty());
  // Even the acceptable holder of the last case leaves no node row, so a refused placement must
  // not add the node on its own.
  EXPECT_TRUE(store::query_all("SELECT id FROM node").empty());
}

}  // namespace
}  // namespace karvelt::exchange
