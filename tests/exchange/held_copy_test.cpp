// A holder taking in copies from peers that lie: every refusal leaves the disk and the tables as
// they were, and what is taken lies only in the owner's folder, whole and recorded.
#include "karvelt/exchange/held_copy.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "karvelt/crypto/digest.h"
#include "karvelt/exchange/copy_file_source.h"
#include "karvelt/integrity/hash_tree.h"
#include "karvelt/integrity/held_tree_internal.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/database_query_offer.h"
#include "karvelt/store/database_query_storage.h"
#include "karvelt/store/locator.h"
#include "karvelt/store/placement.h"
#include "karvelt/util/files.h"
#include "karvelt/util/hex_internal.h"
#include "karvelt/util/utf8.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/piece_hashes.h"
#include "tests/support/test_keys.h"

namespace karvelt::exchange {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Byte i is the low eight bits of i * 31 + version * 7, so version 1 begins 7, 38, 69. Versions
// less than 256 apart differ at every index, which lets a comparison of the whole text tell which
// version lies on disk.
std::string content(std::int64_t version, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(version) * 7) & 0xff);
  }
  return bytes;
}

// Hashes in one go and gives the hex text that a CopyInfo declares, so an expected digest is
// worked out apart from the reception under test.
std::string sha256_of(const std::string& bytes) {
  crypto::Sha256 sha256;
  sha256.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return util::to_hex(sha256.finish());
}

// The span borrows the string's memory: the string must outlive it and stay unchanged while it is
// in use.
std::span<const std::uint8_t> span_of(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Hands out its bytes in pieces of `piece`, pausing after each when asked to.
class PieceSource final : public util::ByteSource {
 public:
  // Takes the bytes by value, so a source built from a temporary, such as a test's std::string(8,
  // 'x'), keeps its own copy for as long as spans into it are handed out.
  PieceSource(std::string bytes, std::size_t piece, std::chrono::milliseconds pause = {})
      : bytes_(std::move(bytes)), piece_(piece), pause_(pause) {}
  // The pause comes before the piece is cut, so a slow source delays its first piece and its end
  // as well. 200 bytes in pieces of 64 come as 64, 64, 64 and 8, and then as an empty span, which
  // marks the end.
  std::span<const std::uint8_t> next() override {
    if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
    // at_ grows by n and n is at most what is left, so at_ stays within the size and this unsigned
    // subtraction cannot wrap, however often next() is called after the end.
    const std::size_t n = std::min(piece_, bytes_.size() - at_);
    const auto out = span_of(bytes_).subspan(at_, n);
    at_ += n;
    return out;
  }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::chrono::milliseconds pause_;
  std::size_t at_ = 0;
};

// Yields its first piece at once and the rest only once `gate` opens: a sender that stalls
// inside a copy.
class GatedSource final : public util::ByteSource {
 public:
  // The future is a shared one because next() waits on it again for each later piece, and because
  // the test keeps the promise that opens it.
  GatedSource(std::string bytes, std::shared_future<void> gate)
      : bytes_(std::move(bytes)), gate_(std::move(gate)) {}
  std::span<const std::uint8_t> next() override {
    // The first call finds at_ at 0 and passes. Of 3000 bytes the first 1000 come at once, the
    // other two pieces wait for the gate, and once it is open each wait returns immediately.
    if (at_ > 0) gate_.wait();
    const std::size_t n = std::min<std::size_t>(1000, bytes_.size() - at_);
    const auto out = span_of(bytes_).subspan(at_, n);
    at_ += n;
    return out;
  }

 private:
  std::string bytes_;
  std::shared_future<void> gate_;
  std::size_t at_ = 0;
};

// Plays a holder with two keys: the 2048-bit pair is the node's own, and the public half of the
// 4096-bit pair stands for the remote owner whose copies come in. That owner's copies land in
// data/1, the path the tests spell out.
class HeldCopyTest : public testing::FreshNodeDatabaseTest {
 protected:
  // The base class goes first, since the keys and limits set here are stored in the node's
  // database that it prepares.
  void SetUp() override {
    FreshNodeDatabaseTest::SetUp();
    const testing::HexKeyFixture own = testing::test_key_pair(2048);
    store::set_rsa_hex_keys(own.privkey, own.pubkey);
    own_ = own.pubkey;
    peer_ = testing::test_key_pair(4096).pubkey;
    // The limits are small so that tests reach them with little data: 4 KiB for one copy, which
    // makes 4097 bytes too many, and 1 MiB for all shared data. Tests with larger copies raise the
    // first one themselves.
    store::set_configuration_value("swicharoo_file_maxsize_kb", std::int64_t{4});
    store::set_configuration_value("max_storage_space_other_mb", std::int64_t{1});
    take_output();
  }

  // The counter start is ten times the version, so a row that mixed up the two would show: version
  // 3 must be recorded with 30. Size and digest are taken from `bytes`, so a test lies by sending
  // something else than it declares.
  CopyInfo info(const std::string& name, std::int64_t version, const std::string& bytes) const {
    return {peer_,           name, version, 10 * version, static_cast<std::int64_t>(bytes.size()),
            sha256_of(bytes)};
  }

  // A copy of `bytes` declared by the root of their tree, as an owner with a tree offers it.
  CopyInfo tree_info(const std::string& name, std::int64_t version,
                     const std::string& bytes) const {
    // Starts from the plain declaration and trades the digest for the root, so exactly one of the
    // two is set. The stream for such a copy must begin with the piece hashes, which the caller
    // puts before the bytes.
    CopyInfo copy = info(name, version, bytes);
    copy.sha256.reset();
    copy.root = util::to_hex(integrity::tree_root(span_of(bytes)));
    return copy;
  }

  // Pieces of 1000 bytes make a longer copy arrive in several spans: 2058 bytes come as 1000, 1000
  // and 58. Returns the path that the reception reports, and lets its refusals through to the
  // caller.
  fs::path receive(const CopyInfo& copy, const std::string& bytes) {
    PieceSource source(bytes, 1000);
    return receive_held_copy(copy, source);
  }

  // Every file under data/ but the lock file, as "folder/name" texts.
  static std::vector<std::string> files_under_data() {
    // Temporaries are listed too, so comparing with the exact expected list also proves that none
    // was left. The data folder must exist, or the iterator throws.
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator("data")) {
      if (entry.is_regular_file() && entry.path().filename() != ".shared.lock") {
        // The generic form has forward slashes on every platform, so the expected texts hold on
        // Windows as well.
        files.push_back(entry.path().lexically_relative("data").generic_string());
      }
    }
    // Directory order is unspecified, so the list is sorted. The dot sorts before letters, which
    // puts "1/.trees/doc.aes" ahead of "1/doc.aes".
    std::sort(files.begin(), files.end());
    return files;
  }

  std::string own_;
  std::string peer_;
};

// Goes from version 1 straight to 3: a newer version need not be the next one. The last two values
// of the expected row are the version and its counter start.
TEST_F(HeldCopyTest, TakesCopiesIntoTheOwnersFolderAndReplacesThemByNewerVersions) {
  const std::string v1 = content(1, 100);
  EXPECT_EQ(receive(info("doc", 1, v1), v1), fs::path(dir()) / "data" / "1" / "doc.aes");
  EXPECT_EQ(read_text("data/1/doc.aes"), v1);
  // Where the platform gives no permission bits there is nothing to compare. Elsewhere the copy
  // must be readable and writable by its user alone.
  if (const auto bits = util::permission_bits("data/1/doc.aes")) {
    EXPECT_EQ(*bits, 0600u);
  }
  EXPECT_EQ(store::get_shared_copy("doc", peer_), (store::SharedCopy{1, 1, 10}));

  const std::string v3 = content(3, 300);
  // With neither digest nor root the copy is still taken, so both are optional in a declaration.
  CopyInfo without_digest = info("doc", 3, v3);
  without_digest.sha256.reset();
  receive(without_digest, v3);
  EXPECT_EQ(read_text("data/1/doc.aes"), v3);
  EXPECT_EQ(store::get_shared_copy("doc", peer_), (store::SharedCopy{1, 3, 30}));
  EXPECT_EQ(files_under_data(), std::vector<std::string>{"1/doc.aes"});
  // The lookup by owner and name must lead to the same path that the reception returned.
  EXPECT_EQ(held_copy_file(peer_, "doc"), fs::path(dir()) / "data" / "1" / "doc.aes");
}

// The expected answer is the SHA-256 of the nonce's raw bytes followed by the challenged range: 32
// hex digits 'a' are 16 bytes of 0xaa, and offset 10 with length 20 selects bytes 10 to 29 of the
// copy.
TEST_F(HeldCopyTest, AnswersChallengesOverHeldCopiesOnly) {
  const std::string v1 = content(1, 100);
  receive(info("doc", 1, v1), v1);
  const std::string nonce(32, 'a');
  const std::string expected = sha256_of(std::string(16, '\xaa') + v1.substr(10, 20));
  EXPECT_EQ(answer_held_challenge(peer_, "doc", nonce, 10, 20), expected);
  EXPECT_EQ(answer_held_challenge(peer_, "other", nonce, 10, 20), std::nullopt);
  // Asking under the node's own key finds nothing, although a copy of that name is held for the
  // peer: copies are looked up by owner and name together.
  EXPECT_EQ(answer_held_challenge(own_, "doc", nonce, 10, 20), std::nullopt);
  // Joined to the folder unchecked, this name would lead through data/1/../1 back to the held
  // file, so an answer here would show that a name can walk between folders.
  EXPECT_EQ(answer_held_challenge(peer_, "../1/doc", nonce, 10, 20), std::nullopt);
}

// The result tells whether anything was there to remove. The second drop finds neither file nor
// row and gives false, while a file alone, without a row, is enough for true.
TEST_F(HeldCopyTest, DropRemovesFileAndRow) {
  const std::string v1 = content(1, 100);
  receive(info("doc", 1, v1), v1);
  EXPECT_TRUE(drop_held_copy(peer_, "doc"));
  EXPECT_EQ(files_under_data(), std::vector<std::string>{});
  EXPECT_EQ(store::get_shared_copy("doc", peer_), std::nullopt);
  EXPECT_FALSE(drop_held_copy(peer_, "doc"));
  // A file left without its row by a drop cut short goes with the next drop.
  write_text("data/1/doc.aes", "left");
  EXPECT_TRUE(drop_held_copy(peer_, "doc"));
  EXPECT_EQ(files_under_data(), std::vector<std::string>{});
}

TEST_F(HeldCopyTest, RefusesBeforeWritingAByte) {
  // Shared data already takes all but 2 KiB of the 1 MiB allowed, with the charge of the held
  // copy and of a new one, and version 2 of "held" is held.
  fs::create_directories("data/9");
  // With c for kHeldCopyCharge, the filler is 1 MiB - 2048 - 10 - 2c. Taking "held" adds 10 + c,
  // and one more copy would add its own c, which leaves exactly 2048 bytes for its content. That
  // is why the case of 2049 bytes is over by one.
  write_text("data/9/filler", std::string((1 << 20) - 2048 - 10 - 2 * kHeldCopyCharge, 'f'));
  const std::string held = content(2, 10);
  receive(info("held", 2, held), held);
  // Taken after "held" is in place, so each refusal is compared with a folder that already has
  // content to lose.
  const std::vector<std::string> before = files_under_data();
  // The same key in capitals. It must be refused, or one owner could appear under two texts, and
  // rows are looked up by that text.
  const std::string upper_key = [&] {
    std::string text = peer_;
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
  }();

  // One declaration and the refusal it must meet. The cases differ from an acceptable declaration
  // in one respect, so the reason reported shows which check spoke.
  struct Case {
    std::string owner_key;
    std::string name;
    std::int64_t version;
    std::int64_t iv;
    std::int64_t size;
    std::optional<std::string> sha256;
    Refusal reason;
    std::string message;  // checked when not empty
  };
  // Well formed, so that the case using it gets past the digest's form and is refused for lack of
  // space.
  const std::string ok_digest(64, '0');
  std::vector<Case> cases = {
      {peer_,
       "",
       1,
       0,
       8,
       {},
       Refusal::kUnsafeName,
       "Refused copy: the item name is unsafe: it is empty"},
      {peer_, "a/b", 1, 0, 8, {}, Refusal::kUnsafeName, ""},
      {peer_, "a\\b", 1, 0, 8, {}, Refusal::kUnsafeName, ""},
      {peer_, std::string("a\0b", 3), 1, 0, 8, {}, Refusal::kUnsafeName, ""},
      {peer_, ".", 1, 0, 8, {}, Refusal::kUnsafeName, ""},
      {peer_, "..", 1, 0, 8, {}, Refusal::kUnsafeName, ""},
      {peer_, "caf\xe9", 1, 0, 8, {}, Refusal::kUnsafeName, ""},
      // Kept as a file name and printed in lines, a control character would drive a terminal.
      {peer_,
       "a\x1b[2Jb",
       1,
       0,
       8,
       {},
       Refusal::kUnsafeName,
       store::kNamesIgnoreCase ? ""
                               : "Refused copy: the item name is unsafe: it holds a control "
                                 "character"},
      {peer_, "a\rb", 1, 0, 8, {}, Refusal::kUnsafeName, ""},
      // U+009B, the one-character form of ESC [ that some terminals act on, and U+0085.
      {peer_,
       "a\xc2\x9b"
       "2Jb",
       1,
       0,
       8,
       {},
       Refusal::kUnsafeName,
       ""},
      {peer_,
       "a\xc2\x85"
       "b",
       1,
       0,
       8,
       {},
       Refusal::kUnsafeName,
       ""},
      {peer_, "a\nb", 1, 0, 8, {}, Refusal::kUnsafeName, ""},
      {peer_, "a\ab", 1, 0, 8, {}, Refusal::kUnsafeName, ""},
      {peer_, "a\x7f", 1, 0, 8, {}, Refusal::kUnsafeName, ""},
      {peer_, std::string(300, 'n'), 1, 0, 8, {}, Refusal::kUnsafeName, ""},
      {"abcd",
       "doc",
       1,
       0,
       8,
       {},
       Refusal::kBadOwnerKey,
       "Refused copy: the owner key is not the public-key text of an RSA key"},
      {"", "doc", 1, 0, 8, {}, Refusal::kBadOwnerKey, ""},
      {upper_key, "doc", 1, 0, 8, {}, Refusal::kBadOwnerKey, ""},
      {testing::test_key_pair(2048).privkey, "doc", 1, 0, 8, {}, Refusal::kBadOwnerKey, ""},
      {own_,
       "doc",
       1,
       0,
       8,
       {},
       Refusal::kOwnKey,
       "Refused copy: the owner key is this node's own"},
      {peer_, "doc", 0, 0, 8, {}, Refusal::kBadVersion, "Refused copy: version 0 is below 1"},
      {peer_, "doc", INT64_MIN, 0, 8, {}, Refusal::kBadVersion, ""},
      {peer_,
       "doc",
       1,
       -1,
       8,
       {},
       Refusal::kBadCounter,
       "Refused copy: counter start -1 is negative"},
      {peer_, "doc", 1, 0, -8, {}, Refusal::kBadSize, "Refused copy: size -8 is negative"},
      {peer_, "doc", 1, 0, 8, std::string(64, 'A'), Refusal::kBadDigest,
       "Refused copy: the digest is not 64 lowercase hex digits"},
      {peer_, "doc", 1, 0, 8, std::string(63, '0'), Refusal::kBadDigest, ""},
      {peer_,
       "doc",
       1,
       0,
       4097,
       {},
       Refusal::kTooBig,
       "Refused copy: 4097 bytes is more than swicharoo_file_maxsize_kb allows"},
      {peer_, "doc", 1, 0, INT64_MAX, {}, Refusal::kTooBig, ""},
      {peer_, "doc", 1, 0, 2049, ok_digest, Refusal::kNoSpace,
       "Refused copy: 2049 bytes more would take shared data past max_storage_space_other_mb"},
      {peer_,
       "held",
       2,
       0,
       8,
       {},
       Refusal::kNotNewer,
       "Refused copy: version 2 of [held] is not newer than the held version 2"},
      {peer_, "held", 1, 0, 8, {}, Refusal::kNotNewer, ""},
  };
  // Where file names ignore case, "HELD" would land on the file of "held", and "aux" is a device
  // name on Windows. Elsewhere both are ordinary names, so these cases are added only here.
  if (store::kNamesIgnoreCase) {
    cases.push_back({peer_, "aux", 1, 0, 8, {}, Refusal::kUnsafeName, ""});
    cases.push_back({peer_,
                     "HELD",
                     1,
                     0,
                     8,
                     {},
                     Refusal::kUnsafeName,
                     "Refused copy: the item name is unsafe: it differs only in case from the "
                     "held [held], and file names here ignore case"});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.version) + " " + std::to_string(c.size));
    const CopyInfo copy{c.owner_key, c.name, c.version, c.iv, c.size, c.sha256};
    // The source could deliver the 8 bytes that most cases declare, so a missing check shows up as
    // a copy taken and not as a failure of length.
    PieceSource source(std::string(8, 'x'), 8);
    try {
      receive_held_copy(copy, source);
      // Records the failure and goes on, so one copy wrongly taken does not hide the results of
      // the remaining cases.
      ADD_FAILURE() << "taken";
    } catch (const HeldCopyRefused& refused) {
      EXPECT_EQ(refused.reason(), c.reason);
      if (!c.message.empty()) {
        EXPECT_EQ(refused.what(), c.message);
      }
    }
    // Compares the list of names after each case, so a temporary or a new folder entry made before
    // the refusal is caught at the case that made it.
    EXPECT_EQ(files_under_data(), before);
  }
  // The one row is that of "held": a refusal leaves no row either.
  EXPECT_EQ(store::query_all("SELECT name FROM data_shared").size(), 1u);
  // The lookup gives the held spelling when it differs from the asked one only in case. An exact
  // match gives nothing, and so does the same name under another owner.
  EXPECT_EQ(store::get_shared_name_differing_in_case("HELD", peer_), "held");
  EXPECT_EQ(store::get_shared_name_differing_in_case("held", peer_), std::nullopt);
  EXPECT_EQ(store::get_shared_name_differing_in_case("HELD", own_), std::nullopt);
  // The replaced copy counts as freed, and takes no second charge: the 2 KiB left plus the 10
  // held bytes take a new version.
  const std::string bigger = content(3, 2048 + 10);
  // 2058 bytes are ten more than the room left, so this passes only if the 10 bytes of version 2
  // are counted as given back.
  receive(info("held", 3, bigger), bigger);
  EXPECT_EQ(read_text("data/1/held.aes"), bigger);
}

// Each case declares the true size and digest of version 2 and sends something else: one byte too
// many, one too few, or the right length with other content, which only the digest can tell.
TEST_F(HeldCopyTest, LyingBytesLeaveTheHeldCopyAsItWas) {
  const std::string v1 = content(1, 100);
  receive(info("doc", 1, v1), v1);
  const std::string v2 = content(2, 200);
  struct Case {
    std::string sent;
    Refusal reason;
    std::string message;
  };
  const std::vector<Case> cases = {
      {v2 + "x", Refusal::kLongerThanDeclared,
       "Refused copy: the source yields more than the declared 200 bytes"},
      {v2.substr(0, 199), Refusal::kShorterThanDeclared,
       "Refused copy: the source ended after 199 of the declared 200 bytes"},
      {content(3, 200), Refusal::kDigestMismatch,
       "Refused copy: the bytes do not have the declared SHA-256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Pieces of 64 do not divide 200, so the surplus byte arrives inside the fourth piece,
    // together with the last declared ones.
    PieceSource source(c.sent, 64);
    try {
      // Every case offers version 2 again. Had an earlier refusal recorded it, this would be
      // refused as not newer instead of for the expected reason.
      receive_held_copy(info("doc", 2, v2), source);
      ADD_FAILURE() << "taken";
    } catch (const HeldCopyRefused& refused) {
      EXPECT_EQ(refused.reason(), c.reason);
      EXPECT_EQ(refused.what(), c.message);
    }
    EXPECT_EQ(files_under_data(), std::vector<std::string>{"1/doc.aes"});
    EXPECT_EQ(read_text("data/1/doc.aes"), v1);
    EXPECT_EQ(store::get_shared_copy("doc", peer_), (store::SharedCopy{1, 1, 10}));
  }
}

// A copy declared by its tree's root comes with the hashes of its pieces: they must give the root
// before a byte of the file is taken, and each piece its hash as it comes. The holder keeps every
// level of the tree beside the copy, counted in its storage and gone with the copy.
TEST_F(HeldCopyTest, ACopyWithATreeIsCheckedPieceByPieceAndKeepsItsTreeBeside) {
  // The copies here are larger than the fixture's 4 KiB, so the limit is raised first, or they
  // would be refused as too big.
  store::set_configuration_value("swicharoo_file_maxsize_kb", std::int64_t{1024});
  const std::size_t piece = integrity::kPieceBytes;
  // Two whole pieces of 16384 bytes and a short one of 100, 32868 bytes in all, so that a first, a
  // middle and an incomplete last piece can each be damaged.
  const std::string v1 = content(1, 2 * piece + 100);
  receive(tree_info("doc", 1, v1), testing::piece_hashes(v1) + v1);
  EXPECT_EQ(read_text("data/1/doc.aes"), v1);
  const std::vector<std::string> held = {"1/.trees/doc.aes", "1/doc.aes"};
  EXPECT_EQ(files_under_data(), held);
  const std::uint64_t tree_bytes = integrity::held_tree_bytes(v1.size());
  EXPECT_EQ(fs::file_size("data/1/.trees/doc.aes"), tree_bytes);
  // The sum covers the copy and its tree but not kHeldCopyCharge, which counts against the limit
  // without being part of the files' size.
  EXPECT_EQ(store::get_shared_files_size(), static_cast<std::int64_t>(v1.size() + tree_bytes));
  // Kept to show later that refusals leave the tree of version 1 as it was, and that version 2
  // replaces it.
  const std::string tree = read_text("data/1/.trees/doc.aes");

  const std::string v2 = content(2, 2 * piece + 100);
  // Works on its own copy of the bytes and changes one bit, so the length stays right and only a
  // hash can tell. Offset piece + 7 is byte 16391, which lies in the second piece, bytes 16384 to
  // 32767.
  const auto flipped = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return bytes;
  };
  CopyInfo no_hex = tree_info("doc", 2, v2);
  // The right length but no hex digits, so what is refused is the form of the root and not its
  // value.
  no_hex.root = std::string(64, 'G');
  const std::string damaged = "Refused copy: the item file of [doc] version 2 is damaged: ";
  struct Case {
    std::string what;
    CopyInfo copy;
    std::string sent;
    Refusal reason;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"the first piece", tree_info("doc", 2, v2), testing::piece_hashes(v2) + flipped(v2, 5),
       Refusal::kPieceMismatch, damaged + "bytes 0 to 16383 differ from those published"},
      {"a middle piece", tree_info("doc", 2, v2),
       testing::piece_hashes(v2) + flipped(v2, piece + 7), Refusal::kPieceMismatch,
       damaged + "bytes 16384 to 32767 differ from those published"},
      {"the last piece", tree_info("doc", 2, v2),
       testing::piece_hashes(v2) + flipped(v2, v2.size() - 1), Refusal::kPieceMismatch,
       damaged + "bytes 32768 to 32867 differ from those published"},
      {"hashes that do not give the root", tree_info("doc", 2, v2),
       flipped(testing::piece_hashes(v2), 40) + v2, Refusal::kTreeMismatch,
       "Refused copy: the hashes of the pieces do not give the declared root"},
      {"a truncated copy", tree_info("doc", 2, v2),
       testing::piece_hashes(v2) + v2.substr(0, v2.size() - 1), Refusal::kShorterThanDeclared,
       "Refused copy: the source ended after 32867 of the declared 32868 bytes"},
      {"an extended copy", tree_info("doc", 2, v2), testing::piece_hashes(v2) + v2 + "x",
       Refusal::kLongerThanDeclared,
       "Refused copy: the source yields more than the declared 32868 bytes"},
      {"hashes cut short", tree_info("doc", 2, v2), testing::piece_hashes(v2).substr(0, 50),
       Refusal::kShorterThanDeclared,
       "Refused copy: the source ended inside the hashes of the pieces"},
      {"a root that is no hex", no_hex, testing::piece_hashes(v2) + v2, Refusal::kBadDigest,
       "Refused copy: the root is not 64 lowercase hex digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Pieces of 5000 line up neither with the end of the hashes nor with the 16384-byte pieces, so
    // the receiver has to put both together across spans.
    PieceSource source(c.sent, 5000);
    try {
      receive_held_copy(c.copy, source);
      ADD_FAILURE() << "taken";
    } catch (const HeldCopyRefused& refused) {
      EXPECT_EQ(refused.reason(), c.reason);
      EXPECT_EQ(refused.what(), c.message);
    }
    // Copy, tree and row must all still be those of version 1. A new tree beside the old copy
    // would fail here even if the copy itself was untouched.
    EXPECT_EQ(files_under_data(), held);
    EXPECT_EQ(read_text("data/1/doc.aes"), v1);
    EXPECT_EQ(read_text("data/1/.trees/doc.aes"), tree);
    EXPECT_EQ(store::get_shared_copy("doc", peer_), (store::SharedCopy{1, 1, 10}));
  }

  // The same version that was refused in every case above is taken once the stream is honest, so
  // the refusals left nothing that blocks it.
  receive(tree_info("doc", 2, v2), testing::piece_hashes(v2) + v2);
  EXPECT_EQ(read_text("data/1/doc.aes"), v2);
  EXPECT_NE(read_text("data/1/.trees/doc.aes"), tree);
  // A version without a tree keeps none of the one before.
  receive(info("doc", 3, v1), v1);
  EXPECT_EQ(files_under_data(), std::vector<std::string>{"1/doc.aes"});
  // Brings a tree back, so that the drop has both files to remove.
  receive(tree_info("doc", 4, v1), testing::piece_hashes(v1) + v1);
  ASSERT_TRUE(drop_held_copy(peer_, "doc"));
  EXPECT_EQ(files_under_data(), std::vector<std::string>{});
}

// Either copy of 600 KiB fits into the 1 MiB alone, but both together need 1200 KiB. If each
// checked only the finished files, both could pass while the other was still under way.
TEST_F(HeldCopyTest, TwoReceptionsAtOnceNeverPassTheLimit) {
  store::set_configuration_value("swicharoo_file_maxsize_kb", std::int64_t{1024});
  const std::string bytes = content(1, 600 * 1024);
  std::atomic<int> taken = 0;
  std::atomic<int> full = 0;
  std::vector<std::thread> threads;
  for (const char* name : {"one", "two"}) {
    // The name is captured by value because the loop variable changes. The rest is captured by
    // reference, which holds because the threads are joined before those variables go.
    threads.emplace_back([&, name] {
      // 600 KiB in pieces of 64 KiB are ten pieces with at least 5 ms before each, long enough for
      // the two receptions to overlap.
      PieceSource slow(bytes, 64 * 1024, std::chrono::milliseconds(5));
      try {
        receive_held_copy(info(name, 1, bytes), slow);
        ++taken;
      } catch (const HeldCopyRefused& refused) {
        // A refusal for another reason is not counted, so it shows as a wrong total after the
        // join.
        if (refused.reason() == Refusal::kNoSpace) ++full;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(full, 1);
  EXPECT_LE(store::get_shared_files_size(), 1 << 20);
}

// What a reception killed between its commit and its rename, or before its commit, leaves: the
// next call finishes the first and removes the second.
TEST_F(HeldCopyTest, NextCallSettlesWhatAKilledReceptionLeft) {
  const std::string v1 = content(1, 100);
  receive(info("doc", 1, v1), v1);
  receive(info("old", 1, v1), v1);
  const std::string v2 = content(2, 100);
  // Temporaries are named after the copy's file and the version being received. This one stands
  // for a version 2 whose bytes were complete when the reception was killed.
  write_text("data/1/doc.aes.2.tmp", v2);
  // The trees beside: one placed before the kill, and one of each kind still a temporary.
  fs::create_directory("data/1/.trees");
  write_text("data/1/.trees/doc.aes.2.tmp", "tree 2");
  // This row is what tells the two situations apart: it names version 2, so the temporary of "doc"
  // belongs to a committed reception and is moved into place. The row of "old" still says 1 and
  // "gone" has no row, so their temporaries are removed.
  ASSERT_TRUE(store::record_shared_copy("doc", peer_, 2, 20));
  write_text("data/1/old.aes.2.tmp", v2);
  write_text("data/1/.trees/old.aes.2.tmp", "tree 2");
  write_text("data/1/gone.aes.5.tmp", v2);

  const std::string other = content(1, 10);
  // A reception of an unrelated name is enough to settle everything left behind.
  receive(info("other", 1, other), other);
  EXPECT_EQ(files_under_data(), (std::vector<std::string>{"1/.trees/doc.aes", "1/doc.aes",
                                                          "1/old.aes", "1/other.aes"}));
  EXPECT_EQ(read_text("data/1/doc.aes"), v2);
  // The text is no real tree, yet it must arrive unchanged: the tree's temporary is moved along
  // with its copy.
  EXPECT_EQ(read_text("data/1/.trees/doc.aes"), "tree 2");
  EXPECT_EQ(read_text("data/1/old.aes"), v1);
}

// Only a regular file of this user under a committed reception's name is what the reception
// wrote: another user's file or a link there is never served as the copy, nor is its target.
TEST_F(HeldCopyTest, NothingButOwnFilesIsSettledIntoPlace) {
  const std::string v1 = content(1, 100);
  struct Case {
    std::string planted;
    std::function<bool()> plant;  // false: cannot be planted here
  };
  const Case cases[] = {
#ifndef _WIN32
      {"a file of another user",
       [] {
         write_text("data/1/doc.aes.2.tmp", "planted");
         // Only root can hand a file to another user.
         return ::geteuid() == 0 && ::chown("data/1/doc.aes.2.tmp", 65534, 65534) == 0;
       }},
#endif
      {"a link to a file elsewhere",
       [] {
         if (!testing::symlinks_allowed()) return false;
         // The target is absolute because a relative one would be looked up from data/1, where the
         // link lies, and the link would lead nowhere.
         fs::create_symlink(fs::absolute("planted"), "data/1/doc.aes.2.tmp");
         return true;
       }},
  };
  receive(info("doc", 1, v1), v1);
  // Makes version 2 look committed, so the next call looks for its temporary and meets the planted
  // one. Without this row the planted file would be a mere leftover.
  ASSERT_TRUE(store::record_shared_copy("doc", peer_, 2, 20));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted);
    write_text("planted", "planted");
    if (!c.plant()) continue;
    const std::string other = content(1, 10);
    receive(info("other", 1, other), other);
    // The old bytes stay although the row already names version 2: nothing planted may take the
    // place of the missing file.
    EXPECT_EQ(read_text("data/1/doc.aes"), v1);
    EXPECT_FALSE(fs::is_symlink("data/1/doc.aes"));
    EXPECT_EQ(read_text("planted"), "planted");
    fs::remove("data/1/doc.aes.2.tmp");
    // Otherwise the next round's version 1 of "other" would be refused as not newer, before
    // showing anything about the planted file.
    ASSERT_TRUE(drop_held_copy(peer_, "other"));
  }
}

// A sender that stalls inside a copy holds no lock the others wait for, and its reception still
// ends whole; its temporary, counted at its declared length, is no leftover to settle.
TEST_F(HeldCopyTest, AStalledSenderKeepsNoOtherReceptionWaiting) {
  const std::string stalled = content(1, 3000);
  std::promise<void> open;
  // The future is taken while the lambda is being made, in this thread, so the sender only uses
  // its own shared copy of it and leaves the promise alone.
  std::thread sender([&, gate = open.get_future().share()] {
    GatedSource source(stalled, gate);
    receive_held_copy(info("stalled", 1, stalled), source);
  });
  // Once the temporary exists the sender is inside its reception, so what follows really runs
  // beside a stalled copy.
  while (!fs::exists("data/1/stalled.aes.1.tmp")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string other = content(2, 100);
  auto quick =
      std::async(std::launch::async, [&] { return receive(info("other", 1, other), other); });
  // The time limit turns a blocked reception into a reported failure. It is checked without
  // leaving the test, because the gate must still be opened and the sender joined: destroying a
  // thread that is not joined ends the program.
  const bool waited = quick.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
  EXPECT_FALSE(waited) << "a reception waited for a stalled one";
  // At most 1000 of the 3000 bytes have been handed out, yet the file has its full declared
  // length, so its space already counts for other receptions.
  EXPECT_EQ(fs::file_size("data/1/stalled.aes.1.tmp"), stalled.size());
  try {
    // A second reception of the same copy is refused at once instead of waiting for the first or
    // writing into its temporary.
    receive(info("stalled", 1, stalled), stalled);
    ADD_FAILURE() << "taken twice at once";
  } catch (const HeldCopyRefused& refused) {
    EXPECT_EQ(refused.reason(), Refusal::kBusy);
    EXPECT_EQ(refused.what(), std::string("Refused copy: a copy of [stalled] is being received "
                                          "already"));
  }
  // The gate opens before the join, or the join would wait for ever on a sender that waits for the
  // gate.
  open.set_value();
  sender.join();
  quick.get();
  EXPECT_EQ(read_text("data/1/stalled.aes"), stalled);
  EXPECT_EQ(files_under_data(), (std::vector<std::string>{"1/other.aes", "1/stalled.aes"}));
}

// Empty copies cost their rows and files: the limit counts each one, and an owner's count is
// bounded whatever their size.
TEST_F(HeldCopyTest, TinyCopiesAreChargedAndCountedPerOwner) {
  // The number of whole charges in 1 MiB. Empty copies add nothing else, so this many fit, and one
  // more would take the sum past the limit.
  constexpr std::int64_t kFit = (std::int64_t{1} << 20) / kHeldCopyCharge;
  for (std::int64_t i = 0; i < kFit; ++i) receive(info("e" + std::to_string(i), 1, ""), "");
  try {
    receive(info("one-more", 1, ""), "");
    ADD_FAILURE() << "taken";
  } catch (const HeldCopyRefused& refused) {
    EXPECT_EQ(refused.reason(), Refusal::kNoSpace);
  }
  // A new version of a held copy takes no second charge.
  receive(info("e0", 2, ""), "");

  // Raises the limit to 2^20 MiB, so that from here on only the count of copies can be the reason
  // for a refusal.
  store::set_configuration_value("max_storage_space_other_mb", std::int64_t{1} << 20);
  {
    // Fills the owner's count with bare rows in one transaction, which spares receiving that many
    // copies. kFit rows exist already, so the loop ends with exactly kMaxHeldCopiesPerOwner. The
    // block closes the connection before the next reception opens the database.
    store::Connection connection = store::open_node_database();
    store::WriteTransaction transaction(connection);
    for (std::int64_t i = kFit; i < kMaxHeldCopiesPerOwner; ++i) {
      connection.execute("INSERT INTO data_shared (name, pubkey) VALUES (?, ?)",
                         {"r" + std::to_string(i), peer_});
    }
    transaction.commit();
  }
  try {
    receive(info("one-more", 1, ""), "");
    ADD_FAILURE() << "taken";
  } catch (const HeldCopyRefused& refused) {
    EXPECT_EQ(refused.reason(), Refusal::kTooManyCopies);
    EXPECT_EQ(refused.what(), "Refused copy: " + std::to_string(kMaxHeldCopiesPerOwner) +
                                  " copies are held for this owner, the most this node holds "
                                  "for one");
  }
  // Replacing a held copy adds no row, so it is still allowed with the count full.
  receive(info("e1", 2, "x"), "x");
  const std::string another_owner = testing::test_key_pair(2048).pubkey;
  // Swaps the roles of the keys: the 2048-bit key was the node's own and would be refused as an
  // owner. After this it counts as another owner, whose count starts at zero.
  store::set_rsa_hex_keys(testing::test_key_pair(4096).privkey, peer_);
  PieceSource source("", 1);
  receive_held_copy({another_owner, "one-more", 1, 0, 0, sha256_of("")}, source);
}

// Another node's folder served here (its owner may be hostile): links its owner planted are
// never followed out of it, and nothing planted in it makes the holder wait or work for ever.
class ForeignFolderTest : public HeldCopyTest {
 protected:
  // The folder of the peer is settled as "1" while the node still counts as its own, so the links
  // planted at data/1 lie where receptions look. The foreign setting comes last, after all
  // preparation.
  void SetUp() override {
    HeldCopyTest::SetUp();
    // Beside the test's directory and not in it, so a link to it really leaves the folder.
    outside_ = fs::path(dir().string() + "-outside");
    fs::create_directories(outside_ / "1");
    write_text(outside_ / "doc.aes", content(1, 100));
    // Carries the name of a temporary, so a clean-up that followed a link out of the folder would
    // remove it and be noticed.
    write_text(outside_ / "1" / "doc.aes.1.tmp", "a user's file named like a temporary");
    before_ = outside_files();
    ASSERT_EQ(store::get_folder(peer_), "1");
    store::set_module_folder_foreign(true);
  }

  // The foreign setting outlives the test object, so it is taken back before anything else, or
  // later tests would run under it.
  void TearDown() override {
    store::set_module_folder_foreign(false);
    std::error_code ignored;
    fs::remove_all(outside_, ignored);
    HeldCopyTest::TearDown();
  }

  // Maps each relative path to its content, so one comparison shows files added, removed or
  // changed.
  std::map<std::string, std::string> outside_files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(outside_)) {
      if (entry.is_regular_file()) {
        files[entry.path().lexically_relative(outside_).generic_string()] = read_text(entry.path());
      }
    }
    return files;
  }

  fs::path outside_;
  std::map<std::string, std::string> before_;
};

TEST_F(ForeignFolderTest, LinksOutOfTheFolderAreNeverFollowed) {
  if (!testing::symlinks_allowed()) GTEST_SKIP() << "symbolic links cannot be made here";
  const std::string v1 = content(1, 100);
  const std::string nonce(32, 'a');
  struct Case {
    std::string planted;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"data -> outside", [&] { fs::create_directory_symlink(outside_, "data"); }},
      {"data/1 -> outside",
       [&] {
         fs::create_directory("data");
         fs::create_directory_symlink(outside_, "data/1");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted);
    c.plant();
    EXPECT_THROW(receive(info("doc", 2, v1), v1), fs::filesystem_error);
    EXPECT_THROW(drop_held_copy(peer_, "doc"), fs::filesystem_error);
    // Written straight into the table, because the reception was refused. With a matching row
    // present, the answers below can fail only because of where the file lies.
    ASSERT_TRUE(store::record_shared_copy("doc", peer_, 1, 10));
    // With data/1 linked, data/1/doc.aes leads to an outside file with exactly the bytes of
    // version 1, so following the link would give a valid answer instead of none.
    EXPECT_EQ(answer_held_challenge(peer_, "doc", nonce, 0, 16), std::nullopt);
    EXPECT_FALSE(holds_copy_version(info("doc", 1, v1)));
    EXPECT_EQ(store::get_shared_files_size(), 0);
    EXPECT_EQ(outside_files(), before_);
    ASSERT_TRUE(store::delete_shared_copy("doc", peer_));
    // A link is removed as such by the next statement, and its target is left alone. A real data
    // folder is emptied here first, and the removal after it then finds nothing.
    if (!fs::is_symlink("data")) fs::remove_all("data");
    fs::remove("data");
  }

  // The other side's offer, and its search for one, read its own item file only inside the
  // folder too: not the item file that a data/local/ leading out of it would reach.
  store::set_module_folder_foreign(false);
  write_text("source", "an item of that node");
  ASSERT_TRUE(publish::insert_our_data("doc", "", "source", own_));
  // Moves the item files out and links to them, so the path still works for anything that follows
  // links.
  fs::rename("data/local", outside_ / "local");
  fs::create_directory_symlink(outside_ / "local", "data/local");
  const std::int64_t doc = *store::get_link_dataid_by_name("doc");
  // Shows that the item is found through the link while the folder is the node's own. The 0 after
  // the switch to foreign is then due to the setting and not to a badly prepared item.
  EXPECT_EQ(store::get_dataid_needing_current_finger(0, peer_), doc);
  store::set_module_folder_foreign(true);
  EXPECT_FALSE(CopyFileSource::open(store::ItemFiles("doc").item_file()));
  EXPECT_EQ(store::get_dataid_needing_current_finger(0, peer_), 0);
  fs::remove("data/local");
  fs::remove_all("data");
  store::update("DELETE FROM data_owned");

  // The node's own data/ may be a link to another disk: it is followed there.
  store::set_module_folder_foreign(false);
  fs::create_directory_symlink(outside_, "data");
  // The same kind of link that was refused above is followed now, since the foreign setting is
  // off: the copy lands in the linked folder and answers challenges from there.
  receive(info("doc", 1, v1), v1);
  EXPECT_EQ(read_text(outside_ / "1" / "doc.aes"), v1);
  EXPECT_EQ(answer_held_challenge(peer_, "doc", nonce, 0, 16).has_value(), true);
}

TEST_F(ForeignFolderTest, NothingPlantedMakesItWaitOrWorkForEver) {
  const std::string v1 = content(1, 100);
#ifndef _WIN32
  // A FIFO as the lock file: its open for reading would wait for a writer.
  fs::create_directory("data");
  // Opening a FIFO for reading blocks until a writer comes, and none does here, so the test ends
  // only if the lock file's kind is found out without such a wait. This holds for the node's own
  // folder too, tried next.
  ASSERT_EQ(::mkfifo("data/.shared.lock", 0600), 0);
  EXPECT_THROW(receive(info("doc", 1, v1), v1), fs::filesystem_error);
  store::set_module_folder_foreign(false);
  EXPECT_THROW(receive(info("doc", 1, v1), v1), fs::filesystem_error);
  fs::remove("data/.shared.lock");
  store::set_module_folder_foreign(true);
#endif

  if (testing::symlinks_allowed()) {
    // The database of another node, and a journal leading to it: this user may write both.
    const fs::path other = outside_ / "karvelt.db";
    // A true copy of the node's database, so opening it through the link would work and the
    // refusal can only come from the link.
    fs::copy_file("karvelt.db", other);
    const std::string other_bytes = read_text(other);
    fs::rename("karvelt.db", "own.db");
    fs::create_symlink(other, "karvelt.db");
    try {
      receive(info("doc", 1, v1), v1);
      ADD_FAILURE() << "taken";
    } catch (const store::DatabaseError& e) {
      EXPECT_EQ(e.what(), std::string("cannot open the node database of another node's folder: "
                                      "karvelt.db is a symbolic link or not a regular file"));
    }
    fs::remove("karvelt.db");
    fs::rename("own.db", "karvelt.db");
    // SQLite looks for a journal under this name beside the database, so a link here could lead
    // its writes to another file even though the database itself is a regular one.
    fs::create_symlink(other, "karvelt.db-journal");
    EXPECT_THROW(receive(info("doc", 1, v1), v1), store::DatabaseError);
    fs::remove("karvelt.db-journal");
    // Neither the link as database nor the link as journal let a single byte of the other database
    // change.
    EXPECT_EQ(read_text(other), other_bytes);
  }

  // A key table that is a view without end keeps the engine busy only up to its step budget.
  store::set_module_folder_foreign(false);
  store::update("DROP TABLE rsa");
  // Counts up from 1 and selects rows below 0, so the query finds nothing and has no natural end.
  // The table is replaced while the folder counts as the node's own, and the foreign setting
  // follows.
  store::update(
      "CREATE VIEW rsa (id, privkey, pubkey) AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
      "SELECT x + 1 FROM c) SELECT x, 'a', 'b' FROM c WHERE x < 0");
  store::set_module_folder_foreign(true);
  try {
    receive(info("doc", 1, v1), v1);
    ADD_FAILURE() << "taken";
  } catch (const store::DatabaseError& e) {
    EXPECT_EQ(e.extended_code(), 9) << e.what();  // SQLITE_INTERRUPT
  }
  // The reception needs the keys before it places anything, so an interrupted query leaves no copy
  // behind.
  EXPECT_FALSE(fs::exists("data/1/doc.aes"));
}

}  // namespace
}  // namespace karvelt::exchange
