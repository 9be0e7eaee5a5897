// The answering side of an exchange against an asker that lies about who it is, skips steps of a
// swicharoo or sends what was not agreed: nothing is taken, handed out or recorded on its word.
// The tables run over a pipe and against the listener's call over loopback TLS.
#include "karvelt/exchange/peer_server.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/exchange/held_copy.h"
#include "karvelt/exchange/offer.h"
#include "karvelt/exchange/peer_fields_internal.h"
#include "karvelt/exchange/peer_identity.h"
#include "karvelt/exchange/peer_messages.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/util/log.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/listened_peer.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_keys.h"

namespace karvelt::exchange {
namespace {

namespace fs = std::filesystem;
using testing::PeerScript;
using testing::ScriptedPeer;
using testing::write_text;

// A key under the smallest size an introduction may have, made once.
const testing::HexKeyFixture& small_key() {
  static const testing::HexKeyFixture keys = [] {
    const crypto::RsaKeyPair pair = crypto::generate_rsa_keypair(1024);
    return testing::HexKeyFixture{crypto::private_key_text(pair.private_key.get()),
                                  crypto::public_key_text(pair.public_key.get())};
  }();
  return keys;
}

// Another key of a size a node may have, which no node in these tests introduces, made once.
const testing::HexKeyFixture& other_key() {
  static const testing::HexKeyFixture keys = [] {
    const crypto::RsaKeyPair pair = crypto::generate_rsa_keypair(2048);
    return testing::HexKeyFixture{crypto::private_key_text(pair.private_key.get()),
                                  crypto::public_key_text(pair.public_key.get())};
  }();
  return keys;
}

// The asker's side, played by the test: what it sends, and each reply as one line of a
// transcript ("R: reason" for a refusal, "C +n" for a copy of n bytes up to its end).
class HostileAsker {
 public:
  explicit HostileAsker(PeerScript& peer) : peer_(peer) {}

  // Introduces `node` with its address signed by `address_signer` (else `signer`) and proves it
  // with `signer` (private-key text) as `role`, over the conversation's binding, or `relayed`
  // over another channel's.
  void introduce(const PeerNode& node, const std::string& signer, PeerRole role = PeerRole::kAsker,
                 bool relayed = false, const std::string& address_signer = "") {
    const Bytes binding = relayed ? Bytes{'t', 'l', 's'} : peer_.binding();
    const Hello asker =
        testing::signed_hello(node, address_signer.empty() ? signer : address_signer, 7);
    peer_.send(asker);
    std::optional<Frame> frame = peer_.reader().next();
    if (!frame || frame->kind != FrameKind::kHello) return record(frame);
    transcript.push_back("H");
    const ProofContext context{asker, decode<Hello>(frame->payload), binding};
    const crypto::PkeyPtr key = crypto::private_key_from_text(signer);
    peer_.send(Proof{crypto::create_digest(proof_message(role, context), key.get())});
    reply();
  }

  template <typename Message>
  void send(const Message& message) {
    peer_.send(message);
  }
  void send_frame(FrameKind kind, const Bytes& payload) { peer_.send_frame(kind, payload); }
  // A copy announced as `info`, its bytes as the given pieces, then its end.
  void copy(const CopyInfo& info, const std::vector<Bytes>& pieces) {
    send(CopyFollows{info});
    for (const Bytes& piece : pieces) send_frame(FrameKind::kData, piece);
    send(CopyEnd{});
  }
  // The same announced as the new version of a copy held here, its bytes sent when asked for.
  void refresh(const CopyInfo& info, const std::vector<Bytes>& pieces) {
    send(Refresh{info});
    reply();
    if (transcript.back() != "G") return;
    copy(info, pieces);
    reply();
  }
  void reply() { record(peer_.reader().next()); }

  std::vector<std::string> transcript;
  std::uint64_t received = 0;  // bytes of the answering side's copies

 private:
  void record(std::optional<Frame> frame) {
    if (!frame) return transcript.push_back("end");
    const auto kind = static_cast<char>(frame->kind);
    if (frame->kind == FrameKind::kRefused) {
      return transcript.push_back("R: " + decode<Refused>(frame->payload).reason);
    }
    if (frame->kind == FrameKind::kNoOffer) {
      return transcript.push_back("N: " + decode<NoOffer>(frame->payload).reason);
    }
    if (frame->kind != FrameKind::kCopy) return transcript.push_back(std::string(1, kind));
    std::uint64_t bytes = 0;
    std::string end;
    for (std::optional<Frame> piece = peer_.reader().next();; piece = peer_.reader().next()) {
      if (piece && piece->kind == FrameKind::kData) {
        bytes += piece->payload.size();
        continue;
      }
      if (piece && piece->kind == FrameKind::kAbort) {
        end = " X: " + decode<CopyAbort>(piece->payload).reason;
      }
      break;
    }
    received += bytes;
    transcript.push_back("C +" + std::to_string(bytes) + end);
  }

  PeerScript& peer_;
};

// What carries the conversation with the answering side.
enum class Link { kPipe, kListener };

class PeerServerTest : public testing::FreshNodeDatabaseTest,
                       public ::testing::WithParamInterface<Link> {
 protected:
  // The answering side, serve_peer over a pipe or answer_node behind a listener, as the
  // test's parameter says. `certificate`: the key the channel's certificate carries; by default
  // the asker's over the listener, which dials with it, and none on a pipe.
  std::unique_ptr<PeerScript> answering(const testing::HexKeyFixture* certificate = nullptr) const {
    if (GetParam() == Link::kListener) {
      return std::make_unique<testing::ListenedPeer>(certificate != nullptr ? certificate->privkey
                                                                            : asker_.privkey);
    }
    PeerChannel channel;
    if (certificate != nullptr) channel.certificate_key = certificate->pubkey;
    return std::make_unique<ScriptedPeer>(
        [channel](util::ByteSource& in, util::ByteSink& out) { serve_peer(in, out, channel); });
  }

  void SetUp() override {
    FreshNodeDatabaseTest::SetUp();
    const testing::HexKeyFixture own = testing::test_key_pair(4096);
    store::set_rsa_hex_keys(own.privkey, own.pubkey);
    own_key_ = own.pubkey;
    store::set_configuration_value("ip", std::string("127.0.0.1"));
    store::set_configuration_value("port", std::int64_t{46002});
    write_text("source", std::string(300, 'b'));
    ASSERT_TRUE(publish::insert_our_data("mine", "", "source", own.pubkey));
    asker_ = testing::test_key_pair(2048);
    node_ = {asker_.pubkey, "127.0.0.1", "46001"};
    // The asker's item x, version 1, held here already.
    util::SpanSource bytes(held_bytes_);
    receive_held_copy(held_info(), bytes);
    take_output();
  }

  CopyInfo held_info() const { return {asker_.pubkey, "x", 1, 0, 100, std::nullopt}; }
  CopyInfo new_copy(std::int64_t size) const { return {asker_.pubkey, "y", 1, 0, size, {}}; }

  // The asker's item x is held as it was: no one replaced it.
  void expect_held_copy_kept() const {
    const std::optional<fs::path> file = held_copy_file(asker_.pubkey, "x");
    ASSERT_TRUE(file);
    EXPECT_EQ(testing::read_text(*file), std::string(held_bytes_.begin(), held_bytes_.end()));
    EXPECT_TRUE(holds_copy_version(held_info()));
  }

  static std::int64_t fingers() {
    return store::get_number_of_fingers(*store::get_link_dataid_by_name("mine"));
  }

  // What the copy of "mine" comes as: the hashes of its pieces, then its bytes.
  static std::uint64_t mine_size() { return copy_stream_bytes(Offer::open("mine")->info()); }

  static std::int64_t nodes() {
    return static_cast<std::int64_t>(store::query_all("SELECT id FROM node").size());
  }

  static Proposal propose(std::int64_t size) { return {size}; }
  static Give give() { return {"mine"}; }
  static Placed placed() { return {"mine", 1}; }

  std::string own_key_;
  testing::HexKeyFixture asker_;
  PeerNode node_;
  Bytes held_bytes_ = Bytes(100, 0x11);
};

// Whoever cannot prove the key it introduces, or introduces one this node does not speak with,
// is refused before anything is taken or recorded: a stranger with the asker's key cannot
// replace the asker's held copy.
TEST_P(PeerServerTest, AnAskerThatDoesNotProveItsKeyIsRefusedBeforeAnything) {
  std::string upper = asker_.pubkey;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string what;
    PeerNode node;
    std::string signer;
    PeerRole role = PeerRole::kAsker;
    bool relayed = false;
    std::string reason;
    std::string address_signer{};
    // The key the channel's certificate carries, when not the asker's (over the listener) or
    // none (on a pipe).
    const testing::HexKeyFixture* certificate = nullptr;
  };
  const std::string escape_ip = "\x1b[2J...not-an-ip\nGood nodes: 99";
  const std::vector<Case> cases = {
      // The asker's signed address, replayed: only the proof tells the stranger.
      {"a stranger with the asker's key and signed address", node_, small_key().privkey,
       PeerRole::kAsker, false, kProofRefused, asker_.privkey},
      {"a proof made as the answering side", node_, asker_.privkey, PeerRole::kAnswerer, false,
       kProofRefused},
      {"a proof relayed from another channel", node_, asker_.privkey, PeerRole::kAsker, true,
       kProofRefused},
      {"a key that is not the certificate's", node_, asker_.privkey, PeerRole::kAsker, false,
       kNotCertificateKey, "", &other_key()},
      {"an address signed with another key", node_, asker_.privkey, PeerRole::kAsker, false,
       kBadAddressSignature, small_key().privkey},
      {"a key under 2048 bits",
       {small_key().pubkey, "127.0.0.1", "46001"},
       small_key().privkey,
       PeerRole::kAsker,
       false,
       kUnusableKey},
      {"a key in another spelling",
       {upper, "127.0.0.1", "46001"},
       asker_.privkey,
       PeerRole::kAsker,
       false,
       kUnusableKey},
      {"this node's own key",
       {own_key_, "127.0.0.1", "46001"},
       testing::test_key_pair(4096).privkey,
       PeerRole::kAsker,
       false,
       kSameIdentity},
      {"an ip that is no address",
       {asker_.pubkey, escape_ip, "46001"},
       asker_.privkey,
       PeerRole::kAsker,
       false,
       kBadAddress},
      {"a port with a leading zero",
       {asker_.pubkey, "127.0.0.1", "046001"},
       asker_.privkey,
       PeerRole::kAsker,
       false,
       kBadAddress},
      {"a port above 65535",
       {asker_.pubkey, "::1", "65536"},
       asker_.privkey,
       PeerRole::kAsker,
       false,
       kBadAddress},
      // Neither could be recorded as a known node: copies would go both ways, and this node's
      // file out once a run, for a swicharoo that can never be recorded.
      {"this node's own address",
       {asker_.pubkey, "127.0.0.1", "46002"},
       asker_.privkey,
       PeerRole::kAsker,
       false,
       kRefusedAddress},
      {"an address this node excludes",
       {asker_.pubkey, "192.0.2.7", "46001"},
       asker_.privkey,
       PeerRole::kAsker,
       false,
       kRefusedAddress},
  };
  store::set_configuration_value("exclude_ip_list", std::string("^192\\.0\\.2\\."));
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::unique_ptr<PeerScript> peer = answering(test.certificate);
    HostileAsker asker(*peer);
    asker.introduce(test.node, test.signer, test.role, test.relayed, test.address_signer);
    // What a stranger would send next: a newer version of the held copy.
    CopyInfo newer = held_info();
    newer.version = 999999;
    asker.send(propose(100));
    asker.copy(newer, {Bytes(100, 0x66)});
    asker.reply();
    EXPECT_EQ(peer->finish(), test.reason);
    const bool introduced = test.reason == kProofRefused;
    std::vector<std::string> want = {"R: " + test.reason, "end"};
    if (introduced) want.insert(want.begin(), "H");
    EXPECT_EQ(asker.transcript, want);
    expect_held_copy_kept();
    EXPECT_EQ(nodes(), 0);
  }
}

TEST_P(PeerServerTest, AnAskerWithoutAProofIsToldAndRefused) {
  const std::unique_ptr<PeerScript> peer = answering();
  HostileAsker asker(*peer);
  asker.send(testing::signed_hello(node_, asker_.privkey, 7));
  asker.reply();
  asker.send(propose(100));
  asker.reply();
  EXPECT_EQ(peer->finish(), "the other side did not prove its identity");
  EXPECT_EQ(asker.transcript,
            (std::vector<std::string>{"H", "R: the other side did not prove its identity"}));
}

// A proven asker gets back the copies held under its own key, and no other node's.
TEST_P(PeerServerTest, AnAskerGetsBackOnlyTheCopiesHeldForIt) {
  const CopyInfo strangers{small_key().pubkey, "z", 1, 0, 50, std::nullopt};
  const Bytes stranger_bytes(50, 0x22);
  util::SpanSource bytes(stranger_bytes);
  receive_held_copy(strangers, bytes);
  const std::unique_ptr<PeerScript> peer = answering();
  HostileAsker asker(*peer);
  asker.introduce(node_, asker_.privkey);
  for (const char* name : {"x", "z", "../x", "never held"}) {
    asker.send(ReturnCopy{name});
    asker.reply();
  }
  EXPECT_EQ(peer->finish(), "");
  const std::string none = std::string("R: ") + kNoCopyHeld;
  EXPECT_EQ(asker.transcript, (std::vector<std::string>{"H", "I", "C +100", none, none, none}));
  EXPECT_EQ(asker.received, 100U);
}

// Outside a swicharoo an asker's copy is asked for only as a version of one held here for it and
// within this node's largest copy, then taken with the holder's refusals (the version held
// confirmed, an older one refused); nothing is recorded here.
TEST_P(PeerServerTest, OnlyANewerVersionOfACopyHeldForTheAskerIsTakenWithoutASwicharoo) {
  const std::unique_ptr<PeerScript> peer = answering();
  HostileAsker asker(*peer);
  asker.introduce(node_, asker_.privkey);
  CopyInfo newer = held_info();
  newer.version = 2;
  newer.size = 120;
  CopyInfo strangers = newer;
  strangers.owner_key = small_key().pubkey;
  CopyInfo not_held = newer;
  not_held.name = "y";
  asker.refresh(held_info(), {held_bytes_});
  asker.refresh(not_held, {Bytes(120, 3)});
  asker.refresh(strangers, {Bytes(120, 3)});
  store::set_configuration_value("swicharoo_file_maxsize_kb", std::int64_t{0});
  asker.refresh(newer, {Bytes(120, 3)});
  store::set_configuration_value("swicharoo_file_maxsize_kb", std::int64_t{65536});
  expect_held_copy_kept();
  asker.refresh(newer, {Bytes(70, 3), Bytes(50, 3)});
  asker.refresh(held_info(), {held_bytes_});
  EXPECT_EQ(peer->finish(), "");
  EXPECT_EQ(asker.transcript,
            (std::vector<std::string>{
                "H", "I", "G", "K", std::string("R: ") + kNoCopyHeld,
                "R: the copy is not of the node that sends it",
                "R: a file of 120 Bytes is above the largest copy the other node takes "
                "(swicharoo_file_maxsize_kb 0)",
                "G", "K", "G",
                "R: Refused copy: version 1 of [x] is not newer than the held version 2"}));
  EXPECT_TRUE(holds_copy_version(newer));
  EXPECT_EQ(testing::read_text(*held_copy_file(asker_.pubkey, "x")), std::string(120, 3));
  EXPECT_FALSE(held_copy_file(asker_.pubkey, "y"));
  EXPECT_EQ(fingers(), 0);
}

// A node of an earlier form is told why: one whose introduction ends after its nonce (before
// signed addresses), one whose introduction ends after the seen ip (before hash trees).
TEST_P(PeerServerTest, AnAskerOfAnEarlierFormIsToldWhy) {
  struct Case {
    bool signed_address;
    const char* line;
  };
  for (const Case& c : {Case{false, kPreviousForm}, Case{true, kFormBeforeTrees}}) {
    SCOPED_TRACE(c.line);
    const std::unique_ptr<PeerScript> peer = answering();
    HostileAsker asker(*peer);
    FieldWriter hello;
    hello.text(node_.key).text(node_.ip).text(node_.port).blob(Bytes(kNonceBytes, 7));
    if (c.signed_address) hello.blob(Bytes(256, 1)).text("");
    asker.send_frame(FrameKind::kHello, hello.bytes());
    asker.reply();
    EXPECT_EQ(peer->finish(), c.line);
    EXPECT_EQ(asker.transcript, (std::vector<std::string>{std::string("R: ") + c.line}));
  }
}

// A proven asker is held to the order of a swicharoo: its copy is taken only as agreed, at the
// size proposed and with its bytes in full; this side's copy goes out once, after that, and the
// finger follows only the confirmation of the copy sent.
TEST_P(PeerServerTest, ASwicharooIsTakenHandedOutAndRecordedOnlyInItsOrder) {
  const std::string no_bytes =
      "R: Refused copy: the copy held already came with 0 of the "
      "declared 100 bytes";
  struct Case {
    std::string what;
    std::function<void(HostileAsker&)> steps;
    std::vector<std::string> replies;
    std::string error{};
    std::uint64_t received = 0;
    std::int64_t fingers = 0;
    bool new_copy_held = false;
  };
  const std::vector<Case> cases = {
      {.what = "asks for the copy without giving its own",
       .steps =
           [&](HostileAsker& a) {
             a.send(propose(100));
             a.reply();
             a.send(give());
             a.reply();
             a.send(placed());
             a.reply();
           },
       .replies = {"O", "R: no copy of yours was taken for it", "R: that copy was not sent"}},
      {.what = "sends a copy without a proposal",
       .steps =
           [&](HostileAsker& a) {
             a.copy(new_copy(100), {Bytes(100, 1)});
             a.reply();
           },
       .replies = {"end"},
       .error = "the other side sent a copy that was not agreed"},
      {.what = "sends a copy larger than proposed",
       .steps =
           [&](HostileAsker& a) {
             a.send(propose(100));
             a.reply();
             a.copy(new_copy(200), {Bytes(200, 1)});
             a.reply();
             a.send(give());
             a.reply();
           },
       .replies = {"O", "R: the copy is not of the size proposed", "R: that copy was not offered"}},
      {.what = "buys the copy with a held version and no bytes",
       .steps =
           [&](HostileAsker& a) {
             a.send(propose(100));
             a.reply();
             a.copy(held_info(), {});
             a.reply();
             a.send(give());
             a.reply();
           },
       .replies = {"O", no_bytes, "R: that copy was not offered"}},
      {.what = "asks twice for the copy of one swicharoo",
       .steps =
           [&](HostileAsker& a) {
             a.send(propose(100));
             a.reply();
             a.copy(held_info(), {Bytes(60, 0x11), Bytes(40, 0x11)});
             a.reply();
             a.send(give());
             a.reply();
             a.send(give());
             a.reply();
             a.send(placed());
             a.reply();
           },
       .replies = {"O", "K", "C +" + std::to_string(mine_size()), "R: that copy was not offered",
                   "F"},
       .received = mine_size(),
       .fingers = 1},
      {.what = "takes the copy for an empty one, leaves it unconfirmed and proposes again",
       .steps =
           [&](HostileAsker& a) {
             a.send(propose(0));
             a.reply();
             a.copy(new_copy(0), {});
             a.reply();
             a.send(give());
             a.reply();
             a.send(propose(0));
             a.reply();
           },
       .replies = {"O", "K", "C +" + std::to_string(mine_size()),
                   "R: the copy handed out was not confirmed"},
       .error = "the copy handed out was not confirmed",
       .received = mine_size(),
       .new_copy_held = true},
      {.what = "sends empty pieces inside its copy",
       .steps =
           [&](HostileAsker& a) {
             a.send(propose(100));
             a.reply();
             a.copy(new_copy(100), {{}, Bytes(50, 1), {}, Bytes(50, 1)});
             a.reply();
           },
       .replies = {"O", "K"},
       .new_copy_held = true},
      {.what = "sends more bytes than declared, and goes on",
       .steps =
           [&](HostileAsker& a) {
             a.send(propose(100));
             a.reply();
             a.copy(new_copy(100), {Bytes(101, 1)});
             a.reply();
             a.send(give());
             a.reply();
           },
       .replies = {"O", "R: Refused copy: the source yields more than the declared 100 bytes",
                   "R: that copy was not offered"}},
      {.what = "stops its copy",
       .steps =
           [&](HostileAsker& a) {
             a.send(propose(100));
             a.reply();
             a.send(CopyFollows{new_copy(100)});
             a.send_frame(FrameKind::kData, Bytes(50, 1));
             a.send(CopyAbort{"its disk failed"});
             a.reply();
           },
       .replies = {"O", "R: the sender stopped the copy: its disk failed"}},
      {.what = "proposes a size that is no number",
       .steps =
           [&](HostileAsker& a) {
             a.send_frame(FrameKind::kPropose, FieldWriter().text("12a").bytes());
             a.reply();
           },
       .replies = {"end"},
       .error = "the other side sent a field that is not a number"},
      {.what = "proposes a negative size",
       .steps =
           [&](HostileAsker& a) {
             a.send(propose(-1));
             a.reply();
           },
       .replies = {"end"},
       .error = "the other side proposed a negative size"},
      {.what = "sends another message inside its copy",
       .steps =
           [&](HostileAsker& a) {
             a.send(propose(100));
             a.reply();
             a.send(CopyFollows{new_copy(100)});
             a.send(propose(1));
             a.reply();
           },
       .replies = {"O", "end"},
       .error = "the other side sent an unexpected message inside a copy"},
      {.what = "stops inside its copy",
       .steps =
           [&](HostileAsker& a) {
             a.send(propose(100));
             a.reply();
             a.send(CopyFollows{new_copy(100)});
             a.send_frame(FrameKind::kData, Bytes(50, 1));
           },
       .replies = {"O"},
       .error = "the other side stopped inside a copy"},
      {.what = "sends a copy of another owner",
       .steps =
           [&](HostileAsker& a) {
             a.send(propose(100));
             a.reply();
             CopyInfo foreign = new_copy(100);
             foreign.owner_key = testing::test_key_pair(4096).pubkey;
             a.copy(foreign, {Bytes(100, 1)});
             a.reply();
           },
       .replies = {"O", "R: the copy is not of the node that sends it"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    store::delete_fingers("mine");
    drop_held_copy(asker_.pubkey, "y");
    const std::unique_ptr<PeerScript> peer = answering();
    HostileAsker asker(*peer);
    asker.introduce(node_, asker_.privkey);
    test.steps(asker);
    EXPECT_EQ(peer->finish(), test.error);
    std::vector<std::string> want = {"H", "I"};
    want.insert(want.end(), test.replies.begin(), test.replies.end());
    EXPECT_EQ(asker.transcript, want);
    EXPECT_EQ(asker.received, test.received);
    EXPECT_EQ(fingers(), test.fingers);
    EXPECT_EQ(held_copy_file(asker_.pubkey, "y").has_value(), test.new_copy_held);
    expect_held_copy_kept();
  }
}

// The asker decided on the version offered: one published since is not handed out in its place,
// and the asker is told so.
TEST_F(PeerServerTest, AVersionPublishedSinceTheOfferIsNotHandedOut) {
  ScriptedPeer peer([](util::ByteSource& in, util::ByteSink& out) { serve_peer(in, out); });
  HostileAsker asker(peer);
  asker.introduce(node_, asker_.privkey);
  asker.send(propose(100));
  asker.reply();
  write_text("source", std::string(500, 'c'));
  ASSERT_TRUE(publish::insert_our_data("mine", "", "source", own_key_));
  asker.copy(held_info(), {held_bytes_});
  asker.reply();
  asker.send(give());
  asker.reply();
  EXPECT_EQ(peer.finish(), "");
  EXPECT_EQ(
      asker.transcript,
      (std::vector<std::string>{"H", "I", "O", "K", "R: that item changed since it was offered"}));
  EXPECT_EQ(asker.received, 0U);
}

// What fails here that is not a refusal (a copy this node cannot store, its own item file that
// turns out damaged) is told with a fixed reason; what failed, with this node's paths, goes only
// to its own log.
TEST_F(PeerServerTest, FailuresHereAreToldWithoutLocalPaths) {
  const fs::path folder = held_copy_file(asker_.pubkey, "x")->parent_path();
  fs::create_directory(folder / "y.aes");
  std::vector<std::string> log;
  util::set_log_sink([&log](util::LogLevel, std::string_view line) { log.emplace_back(line); });
  ScriptedPeer peer([](util::ByteSource& in, util::ByteSink& out) { serve_peer(in, out); });
  HostileAsker asker(peer);
  asker.introduce(node_, asker_.privkey);
  asker.send(propose(100));
  asker.reply();
  asker.copy(new_copy(100), {Bytes(100, 1)});
  asker.reply();
  fs::remove(folder / "y.aes");
  asker.send(propose(100));
  asker.reply();
  asker.copy(held_info(), {held_bytes_});
  asker.reply();
  const fs::path item = "data/local/mine.aes";
  std::string damaged = testing::read_text(item);
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 1);
  write_text(item, damaged);
  asker.send(give());
  asker.reply();
  EXPECT_EQ(peer.finish(), "");
  util::set_log_sink({});
  EXPECT_EQ(asker.transcript,
            (std::vector<std::string>{"H", "I", "O", "R: the copy cannot be stored here", "O", "K",
                                      "C +32 X: the item file cannot be read"}));
  ASSERT_EQ(log.size(), 2U);
  EXPECT_NE(log[0].find("Cannot store the copy of [y]: "), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("damaged"), std::string::npos) << log[1];
  EXPECT_EQ(fingers(), 0);
}

INSTANTIATE_TEST_SUITE_P(OverAPipeAndBehindTheListener, PeerServerTest,
                         ::testing::Values(Link::kPipe, Link::kListener),
                         [](const ::testing::TestParamInfo<Link>& link) {
                           return link.param == Link::kPipe ? "Pipe" : "Listener";
                         });

}  // namespace
}  // namespace karvelt::exchange
