// Receptions killed at random moments: afterwards, once the next call has run, the held copy and
// its row speak of one version, whole, with the tree of that version beside it when it came with
// one, and no temporary is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "karvelt/crypto/digest.h"
#include "karvelt/exchange/held_copy.h"
#include "karvelt/integrity/hash_tree.h"
#include "karvelt/integrity/held_tree_internal.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/placement.h"
#include "karvelt/util/console.h"
#include "karvelt/util/hex_internal.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/piece_hashes.h"
#include "tests/support/test_keys.h"

namespace karvelt::exchange {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

// The factor 101 is odd, so versions 1 to 8 differ from one another at each index. A file mixed
// from two versions therefore cannot match either of them.
std::string content(std::int64_t version, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 13 + static_cast<std::size_t>(version) * 101) & 0xff);
  }
  return bytes;
}

// Slow enough that a kill lands in the middle of the stream as often as at its end.
class SlowSource final : public util::ByteSource {
 public:
  // Keeps only a reference, so the string must outlive the source.
  explicit SlowSource(const std::string& bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> next() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // A megabyte goes out in 16 pieces, at least 32 ms of sleeping. After the last piece n is 0,
    // and the empty span marks the end.
    const std::size_t n = std::min<std::size_t>(64 * 1024, bytes_.size() - at_);
    const std::span<const std::uint8_t> out(
        reinterpret_cast<const std::uint8_t*>(bytes_.data()) + at_, n);
    at_ += n;
    return out;
  }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

class HeldCopyKillTest : public testing::FreshNodeDatabaseTest {
 protected:
  void SetUp() override {
    FreshNodeDatabaseTest::SetUp();
    const testing::HexKeyFixture own = testing::test_key_pair(2048);
    store::set_rsa_hex_keys(own.privkey, own.pubkey);
    peer_ = testing::test_key_pair(4096).pubkey;
    take_output();
  }

  // The version also serves as the counter start, so a row that mixes two receptions shows up as
  // iv differing from data_version.
  CopyInfo info(const std::string& name, std::int64_t version, const std::string& bytes) const {
    crypto::Sha256 sha256;
    sha256.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return {peer_,
            name,
            version,
            version,
            static_cast<std::int64_t>(bytes.size()),
            util::to_hex(sha256.finish())};
  }

  // The copy of `bytes` declared by its tree's root, and what it comes as: its piece hashes,
  // then its bytes.
  CopyInfo tree_info(const std::string& name, std::int64_t version, const std::string& bytes,
                     std::string& stream) const {
    CopyInfo copy = info(name, version, bytes);
    copy.sha256.reset();
    copy.root = util::to_hex(integrity::tree_root(span_of(bytes)));
    stream = testing::piece_hashes(bytes) + bytes;
    return copy;
  }

  static std::span<const std::uint8_t> span_of(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  }

  std::string peer_;
};

TEST_F(HeldCopyKillTest, AKilledReceptionLeavesTheOldStateOrTheNew) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::minstd_rand random(seed);
  constexpr std::size_t kSize = 1 << 20;
  store::set_configuration_value("swicharoo_file_maxsize_kb", std::int64_t{2048});
  for (std::int64_t version = 1; version <= 8; ++version) {
    const std::string bytes = content(version, kSize);
    // Even versions come with their tree, odd ones as a version recorded before trees.
    std::string stream = bytes;
    const CopyInfo copy =
        version % 2 == 0 ? tree_info("doc", version, bytes, stream) : info("doc", version, bytes);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::ostringstream quiet;
      util::set_console(&quiet);
      SlowSource source(stream);
      receive_held_copy(copy, source);
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);

    const std::string probe = content(0, 8);
    SlowSource probe_source(probe);
    receive_held_copy(info("probe" + std::to_string(version), 1, probe), probe_source);
    const auto held = store::get_shared_copy("doc", peer_);
    SCOPED_TRACE("version " + std::to_string(version));
    const fs::path tree = "data/1/.trees/doc.aes";
    if (held) {
      const std::string whole = content(held->data_version, kSize);
      EXPECT_EQ(read_text("data/1/doc.aes"), whole);
      EXPECT_EQ(held->iv, held->data_version);
      // The tree of the version held, or none of it: one left from another version names that.
      const std::string ours(reinterpret_cast<const char*>(
                                 integrity::held_tree_file(held->data_version, kSize,
                                                           span_of(testing::piece_hashes(whole)))
                                     .data()),
                             integrity::held_tree_bytes(kSize));
      if (held->data_version % 2 == 0) {
        EXPECT_EQ(read_text(tree), ours);
      } else if (fs::exists(tree)) {
        EXPECT_NE(read_text(tree), ours);
      }
    } else {
      EXPECT_FALSE(fs::exists("data/1/doc.aes"));
    }
    for (const fs::path folder : {"data/1", "data/1/.trees"}) {
      if (!fs::exists(folder)) continue;
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() == ".trees") continue;
        EXPECT_EQ(entry.path().extension(), ".aes") << entry.path();
      }
    }
  }
}

}  // namespace
}  // namespace karvelt::exchange
