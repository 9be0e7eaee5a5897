// Receptions killed at random moments: afterwards, once the next call has run, the held copy and
// its row speak of one version, whole, and no temporary is left.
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
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/placement.h"
#include "karvelt/util/console.h"
#include "karvelt/util/hex_internal.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/test_keys.h"

namespace karvelt::exchange {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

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
  explicit SlowSource(const std::string& bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> next() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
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

  std::string peer_;
};

TEST_F(HeldCopyKillTest, AKilledReceptionLeavesTheOldStateOrTheNew) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::minstd_rand random(seed);
  constexpr std::size_t kSize = 1 << 20;
  for (std::int64_t version = 1; version <= 8; ++version) {
    const std::string bytes = content(version, kSize);
    const CopyInfo copy = info("doc", version, bytes);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::ostringstream quiet;
      util::set_console(&quiet);
      SlowSource source(bytes);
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
    if (held) {
      EXPECT_EQ(read_text("data/1/doc.aes"), content(held->data_version, kSize));
      EXPECT_EQ(held->iv, held->data_version);
    } else {
      EXPECT_FALSE(fs::exists("data/1/doc.aes"));
    }
    for (const auto& entry : fs::directory_iterator("data/1")) {
      EXPECT_EQ(entry.path().extension(), ".aes") << entry.path();
    }
  }
}

}  // namespace
}  // namespace karvelt::exchange
