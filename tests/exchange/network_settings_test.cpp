// The bounds of the conversations with other nodes as the settings give them.
#include "karvelt/exchange/network_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "karvelt/store/configuration.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/util/error.h"
#include "tests/support/fresh_node_database.h"

namespace karvelt::exchange {
namespace {

class NetworkSettingsTest : public testing::FreshNodeDatabaseTest {};

// A new node has no row of them: the transport's own defaults, and nothing printed.
TEST_F(NetworkSettingsTest, ANewNodeHasTheTransportsDefaults) {
  const transport::Limits limits = configured_limits();
  const transport::Limits defaults;
  EXPECT_EQ(limits.handshake, defaults.handshake);
  EXPECT_EQ(limits.wait, defaults.wait);
  EXPECT_EQ(limits.conversation, defaults.conversation);
  const ListenBounds bounds = configured_listen_bounds();
  EXPECT_EQ(bounds.conversations, 64);
  EXPECT_EQ(bounds.per_ip, 4);
  EXPECT_EQ(take_output(), "");
}

TEST_F(NetworkSettingsTest, StoredValuesAreTakenAndValuesUnderOneRefused) {
  store::set_configuration_value("handshake_limit_ms", std::int64_t{1500});
  store::set_configuration_value("max_conversations_per_ip", std::string("9"));
  EXPECT_EQ(configured_limits().handshake, std::chrono::milliseconds(1500));
  EXPECT_EQ(configured_listen_bounds().per_ip, 9);
  const struct {
    std::string name;
    std::int64_t value;
    bool limit;  // read by configured_limits, else by configured_listen_bounds
  } cases[] = {
      {"handshake_limit_ms", 0, true},         {"read_wait_limit_ms", -1, true},
      {"conversation_limit_ms", 0, true},      {"max_conversations", 0, false},
      {"max_conversations_per_ip", -3, false},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.name);
    store::set_configuration_value(refused.name, refused.value);
    try {
      if (refused.limit) {
        configured_limits();
      } else {
        configured_listen_bounds();
      }
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "setting " + refused.name +
                                           " takes a whole number from 1 on, not [" +
                                           std::to_string(refused.value) + "]");
    }
    // Only the one bound refused at a time.
    store::update("DELETE FROM configuration_int WHERE name = ?", {refused.name});
  }
}

}  // namespace
}  // namespace karvelt::exchange
