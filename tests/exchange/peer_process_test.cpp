// Starting the other side of an exchange from the program and arguments the caller names: a
// program that cannot start, and one that answers with something else than an introduction.
#include "karvelt/exchange/peer_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <system_error>

#include "karvelt/exchange/peer_frame.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/util/executable_path.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/test_keys.h"

namespace karvelt::exchange {
namespace {

constexpr std::chrono::milliseconds kLimit{10'000};

using PeerProcessTest = testing::FreshNodeDatabaseTest;

TEST_F(PeerProcessTest, AProgramThatCannotStartIsASystemError) {
  const std::filesystem::path missing = util::executable_path().parent_path() / "no-such-program";
  EXPECT_THROW(PeerProcess(missing, {}, kLimit), std::system_error);
}

// This test program lists its tests and ends: text, not the other side's introduction.
TEST_F(PeerProcessTest, AProgramThatIsNoNodeBreaksTheProtocol) {
  const testing::HexKeyFixture own = testing::test_key_pair(2048);
  store::set_rsa_hex_keys(own.privkey, own.pubkey);
  EXPECT_THROW(PeerProcess(util::executable_path(), {"--gtest_list_tests"}, kLimit),
               PeerProtocolError);
}

}  // namespace
}  // namespace karvelt::exchange
