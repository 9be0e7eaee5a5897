// The asking side of an exchange against an answering side that lies about who it is, breaks off
// or sends what it did not offer: nothing is taken from a side that did not prove its key, no
// finger is recorded for a copy the other side did not confirm or without its copy taken here,
// and no copy is held that is not the one offered.
#include "karvelt/exchange/peer_session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/exchange/held_copy.h"
#include "karvelt/exchange/offer.h"
#include "karvelt/exchange/peer_identity.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/util/byte_sink.h"
#include "karvelt/util/byte_source.h"
#include "karvelt/util/log.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_keys.h"

namespace karvelt::exchange {
namespace {

using testing::ScriptedPeer;
using testing::write_text;

// The answering side's introduction, played by the test: it reads the asker's, introduces `node`
// with a nonce of its own and, once the asker proved its key, proves `node` with `signer`
// (private-key text) as `role`, its address signed by `address_signer` (else `signer`). True
// when the asker sent its proof.
bool answer_hello(ScriptedPeer& peer, const PeerNode& node, const std::string& signer,
                  PeerRole role = PeerRole::kAnswerer, const std::string& address_signer = "") {
  const Hello asker = peer.expect<Hello>();
  const Hello answerer =
      testing::signed_hello(node, address_signer.empty() ? signer : address_signer, 9);
  peer.send(answerer);
  const std::optional<Frame> proof = peer.reader().next();
  if (!proof || proof->kind != FrameKind::kProof) return false;
  const ProofContext context{asker, answerer, {}};
  EXPECT_TRUE(proof_holds(PeerRole::kAsker, context, decode<Proof>(proof->payload).signature));
  const crypto::PkeyPtr key = crypto::private_key_from_text(signer);
  peer.send(Proof{crypto::create_digest(proof_message(role, context), key.get())});
  return true;
}

class PeerSessionTest : public testing::FreshNodeDatabaseTest {
 protected:
  void SetUp() override {
    FreshNodeDatabaseTest::SetUp();
    const testing::HexKeyFixture own = testing::test_key_pair(2048);
    store::set_rsa_hex_keys(own.privkey, own.pubkey);
    write_text("source", "the owner's precious bytes");
    ASSERT_TRUE(publish::insert_our_data("doc", "", "source", own.pubkey));
    other_ = {testing::test_key_pair(4096).pubkey, "127.0.0.1", "46002"};
    // Taken from a real offer, so that name, version and size agree with what the session sends
    // for doc.
    ours_ = Offer::open("doc")->info();
    take_output();
  }

  // The other node's offer of `size` bytes.
  CopyInfo theirs(std::int64_t size) const { return {other_.key, "theirs", 1, 0, size, {}}; }

  // Runs one swicharoo against an answering side that proves its key as `other_` and then
  // writes the replies of `script`. Throws what the asking side threw.
  SwicharooResult swicharoo_against(const std::function<void(util::ByteSink&)>& script) {
    SwicharooResult result;
    ScriptedPeer peer([&result](util::ByteSource& in, util::ByteSink& out) {
      PeerSession session(in, out);
      session.hello();
      result = session.swicharoo({});
    });
    EXPECT_TRUE(answer_hello(peer, other_, testing::test_key_pair(4096).privkey));
    script(peer.out());
    if (const std::string error = peer.finish(); !error.empty()) throw PeerProtocolError(error);
    return result;
  }

  void place_ours(util::ByteSink& out) const {
    send_message(out, Placed{ours_.name, ours_.version});
  }

  static void copy(util::ByteSink& out, const CopyInfo& info, const Bytes& bytes) {
    send_message(out, CopyFollows{info});
    write_frame(out, FrameKind::kData, bytes);
    send_message(out, CopyEnd{});
  }

  static std::size_t fingers() {
    return store::get_all_fingers(store::get_link_dataid_by_name("doc")).size();
  }

  PeerNode other_;
  CopyInfo ours_;
};

// An answering side that does not prove the key it introduces, or introduces one this node does
// not speak with, is refused before this side proves its own or takes anything: a stranger with
// the key of a node whose copy is held here cannot replace it.
TEST_F(PeerSessionTest, AnAnswererThatDoesNotProveItsKeyIsRefusedBeforeAnything) {
  const Bytes held(5, 3);
  util::SpanSource held_bytes(held);
  receive_held_copy(theirs(5), held_bytes);
  const crypto::RsaKeyPair small = crypto::generate_rsa_keypair(1024);
  const std::string small_private = crypto::private_key_text(small.private_key.get());
  const std::string own = store::get_rsa_hex_keys()->pubkey;
  struct Case {
    std::string what;
    PeerNode node;
    std::string signer;
    PeerRole role;
    std::string error;
    std::string address_signer{};
  };
  const std::vector<Case> cases = {
      // The node's signed address, replayed: only the proof tells the stranger.
      {"a stranger with the key and signed address of a node held here", other_, small_private,
       PeerRole::kAnswerer, kProofRefused, testing::test_key_pair(4096).privkey},
      {"an address signed with another key", other_, testing::test_key_pair(4096).privkey,
       PeerRole::kAnswerer, kBadAddressSignature, small_private},
      {"a proof made as the asking side", other_, testing::test_key_pair(4096).privkey,
       PeerRole::kAsker, kProofRefused},
      {"this node's own key",
       {own, "127.0.0.1", "46002"},
       testing::test_key_pair(2048).privkey,
       PeerRole::kAnswerer,
       kSameIdentity},
      {"a key under 2048 bits",
       {crypto::public_key_text(small.public_key.get()), "127.0.0.1", "46002"},
       small_private,
       PeerRole::kAnswerer,
       kUnusableKey},
      {"a port that is no port",
       {other_.key, "127.0.0.1", "0"},
       testing::test_key_pair(4096).privkey,
       PeerRole::kAnswerer,
       kBadAddress},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    ScriptedPeer peer([](util::ByteSource& in, util::ByteSink& out) {
      PeerSession session(in, out);
      session.hello();
      session.swicharoo({});
    });
    const bool proved = answer_hello(peer, test.node, test.signer, test.role, test.address_signer);
    CopyInfo newer = theirs(5);
    newer.version = 999999;
    send_message(peer.out(), OfferInReturn{newer});
    place_ours(peer.out());
    copy(peer.out(), newer, Bytes(5, 6));
    EXPECT_EQ(peer.finish(), test.error);
    EXPECT_EQ(proved, test.error == kProofRefused);
    EXPECT_TRUE(holds_copy_version(theirs(5)));
    EXPECT_EQ(testing::read_text(*held_copy_file(other_.key, "theirs")), "\x03\x03\x03\x03\x03");
    EXPECT_EQ(fingers(), 0U);
  }
}

TEST_F(PeerSessionTest, NoFingerForACopyTheOtherSideDidNotConfirm) {
  const Bytes five(5, 1);
  struct Case {
    std::string what;
    std::function<void(util::ByteSink&)> script;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"confirms another copy",
       [&](util::ByteSink& out) {
         send_message(out, OfferInReturn{theirs(5)});
         send_message(out, Placed{"doc", 2});
       },
       "the other side confirmed another copy than the one sent"},
      {"offers a copy of another owner",
       [&](util::ByteSink& out) {
         CopyInfo foreign = theirs(5);
         foreign.owner_key = testing::test_key_pair(2048).pubkey;
         send_message(out, OfferInReturn{foreign});
       },
       "the other side offered a copy that is not its own"},
      {"goes away with our copy",
       [&](util::ByteSink& out) { send_message(out, OfferInReturn{theirs(5)}); },
       "the other side did not confirm the copy"},
      {"sends another copy than it offered",
       [&](util::ByteSink& out) {
         send_message(out, OfferInReturn{theirs(5)});
         place_ours(out);
         copy(out, theirs(6), Bytes(6, 1));
       },
       "the other side sent another copy than it offered"},
      {"answers with another message", [&](util::ByteSink& out) { send_message(out, Answer{}); },
       "the other side sent an unexpected message"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    try {
      swicharoo_against(test.script);
      ADD_FAILURE() << "no error";
    } catch (const PeerProtocolError& e) {
      EXPECT_EQ(e.what(), test.error);
    }
    EXPECT_EQ(fingers(), 0U);
    EXPECT_FALSE(held_copy_file(other_.key, "theirs"));
  }
}

TEST_F(PeerSessionTest, BothCopiesPlacedBeforeEitherFinger) {
  const SwicharooResult refused = swicharoo_against([&](util::ByteSink& out) {
    send_message(out, OfferInReturn{theirs(5)});
    place_ours(out);
    copy(out, theirs(5), Bytes(6, 1));
  });
  EXPECT_EQ(refused.outcome, SwicharooOutcome::kTheirsRefused);
  EXPECT_EQ(fingers(), 0U);  // ours is held there, but this side did not take theirs
  EXPECT_FALSE(held_copy_file(other_.key, "theirs"));

  const SwicharooResult not_given = swicharoo_against([&](util::ByteSink& out) {
    send_message(out, OfferInReturn{theirs(5)});
    place_ours(out);
    send_message(out, Refused{"that item changed since it was offered"});
  });
  EXPECT_EQ(not_given.outcome, SwicharooOutcome::kTheirsRefused);
  EXPECT_EQ(not_given.reason, "that item changed since it was offered");
  EXPECT_EQ(fingers(), 0U);

  const SwicharooResult done = swicharoo_against([&](util::ByteSink& out) {
    send_message(out, OfferInReturn{theirs(5)});
    place_ours(out);
    copy(out, theirs(5), Bytes(5, 1));
    send_message(out, Recorded{});
  });
  EXPECT_EQ(done.outcome, SwicharooOutcome::kDone);
  EXPECT_EQ(done.bytes, ours_.size + 5);
  EXPECT_EQ(fingers(), 1U);
  EXPECT_TRUE(held_copy_file(other_.key, "theirs"));
}

// This node's decision refusing the other node's file gives the round its reason as a value, and
// the host's log gets the decision's line as from any decision and keeps its sink afterwards.
TEST_F(PeerSessionTest, ARefusalOfTheDecisionIsTheRoundsLineAndTheHostKeepsItsLog) {
  store::set_configuration_value("swicharoo_file_maxsize_kb", std::int64_t{1});
  std::vector<std::string> log;
  util::set_log_sink([&log](util::LogLevel, std::string_view line) { log.emplace_back(line); });
  const SwicharooResult refused = swicharoo_against(
      [&](util::ByteSink& out) { send_message(out, OfferInReturn{theirs(1025)}); });
  util::log_line(util::LogLevel::kInformation, "a line of the host's own");
  util::set_log_sink({});
  EXPECT_EQ(refused.outcome, SwicharooOutcome::kRefusedTheirs);
  EXPECT_EQ(refused.reason,
            "a file of 1 KiloBytes is above the largest copy this node takes "
            "(swicharoo_file_maxsize_kb 1)");
  EXPECT_EQ(refused.denial, (store::SwicharooDenial{store::SwicharooRefusal::kTooBig, 1025,
                                                    ours_.size, 1, false, 0}));
  EXPECT_FALSE(refused.passed_over);
  const std::string line = "Listener: Swicharoo denied because their file is too big";
  EXPECT_EQ(log, (std::vector<std::string>{line, "a line of the host's own"}));
}

// Challenges go out in windows ahead of their answers, which come back in order; answers that
// came before the other side went away are kept for rating.
TEST_F(PeerSessionTest, ChallengesAreAskedInWindowsAndAnswersKeptWhenTheOtherSideGoes) {
  std::vector<HeldChallenge> challenges;
  for (int i = 0; i < 40; ++i) {
    challenges.push_back({"doc", {1, 0, std::string(32, 'a'), i, 16, ""}});
  }
  for (const std::size_t replies : {std::size_t{40}, std::size_t{35}}) {
    SCOPED_TRACE(replies);
    util::BytesSink script;
    for (std::size_t i = 0; i < replies; ++i) {
      send_message(script, i % 2 == 0 ? Answer{std::string(64, 'f')} : Answer{});
    }
    util::SpanSource in(script.bytes());
    util::BytesSink requests;
    PeerSession session(in, requests);
    std::vector<std::optional<std::string>> answers;
    if (replies == challenges.size()) {
      session.ask(challenges, answers);
    } else {
      EXPECT_THROW(session.ask(challenges, answers), PeerProtocolError);
    }
    ASSERT_EQ(answers.size(), replies);
    EXPECT_EQ(answers[0], std::string(64, 'f'));
    EXPECT_EQ(answers[1], std::nullopt);
    util::SpanSource sent(requests.bytes());
    FrameReader reader(sent);
    for (std::size_t i = 0; i < challenges.size(); ++i) {
      EXPECT_EQ(expect_message<Challenge>(reader),
                (Challenge{"doc", std::string(32, 'a'), static_cast<std::int64_t>(i), 16}));
    }
    EXPECT_FALSE(reader.next());
  }
}

// A copy sent back must be the one asked for, of this node's key: another is never restored.
TEST_F(PeerSessionTest, ACopySentBackMustBeTheOneAskedFor) {
  const std::string own = store::get_rsa_hex_keys()->pubkey;
  for (const CopyInfo& sent : {CopyInfo{own, "other", 1, 0, 5, std::nullopt},
                               CopyInfo{other_.key, "doc", 1, 0, 5, std::nullopt}}) {
    SCOPED_TRACE(sent.owner_key.substr(0, 8) + " " + sent.name);
    ScriptedPeer peer([](util::ByteSource& in, util::ByteSink& out) {
      PeerSession session(in, out);
      session.hello();
      session.take_back("doc", {});
    });
    ASSERT_TRUE(answer_hello(peer, other_, testing::test_key_pair(4096).privkey));
    EXPECT_EQ(peer.expect<ReturnCopy>(), ReturnCopy{"doc"});
    copy(peer.out(), sent, Bytes(5, 6));
    EXPECT_EQ(peer.finish(), "the other side sent another copy than it was asked for");
  }
}

}  // namespace
}  // namespace karvelt::exchange
