/*
 * Checks how a named setting is read from and written to two tables, one for text and one for
 * integers, and which line is printed when it is missing. Three readings of the same rows are
 * compared: get_configuration_value takes 0 and empty text for missing, get_stored_setting reports
 * them, and get_integer_setting accepts 0 but falls back to its default on text that is no whole
 * number. Rows are mostly inserted directly, to reach states the setter does not leave.
 * take_output hands over what was printed since its last call, so each check sees only its own
 * lines.
 */
#include "karvelt/store/configuration.h"

#include <cstdint>

#include "karvelt/store/database_connection.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/node_dir.h"

namespace karvelt::store {
namespace {

class ConfigurationTest : public testing::FreshNodeDatabaseTest {
 protected:
  // Adds a row without touching others of that name, unlike set_configuration_value, so a name can
  // have several rows or rows in both tables.
  void set_string(const std::string& name, Value value) {
    insert("INSERT INTO configuration_string (name, value) VALUES (?, ?)", {name, value});
  }
  // Takes a Value, not an integer, so that a real, a text or NULL can be put in the integer table
  // as well.
  void set_int(const std::string& name, Value value) {
    insert("INSERT INTO configuration_int (name, value) VALUES (?, ?)", {name, value});
  }
};

// Without a database a lookup gives its default and prints nothing; the warning is kept for a
// database that lacks the setting.
class NoDatabaseTest : public testing::NodeDirTest {};

TEST_F(NoDatabaseTest, LookupGivesTheDefaultSilently) {
  EXPECT_EQ(get_configuration_value("port", Setting(std::int64_t{1})), Setting(std::int64_t{1}));
  EXPECT_EQ(get_configuration_value("port"), std::nullopt);
  EXPECT_EQ(take_output(), "");
}

TEST_F(ConfigurationTest, FreshDatabaseHoldsTheDefaults) {
  EXPECT_EQ(get_configuration_value("port"), Setting(std::int64_t{46000}));
  EXPECT_EQ(get_configuration_value("ip"), Setting(std::string("127.0.0.1")));
  EXPECT_EQ(get_exclude_ip_list(), std::vector<std::string>{"nothing"});
  EXPECT_EQ(take_output(), "");
}

// A new database holds exactly the settings of node_settings(), each at its default in the
// table of its kind.
TEST_F(ConfigurationTest, FreshDatabaseHoldsEveryNodeSettingAtItsDefault) {
  for (const NodeSetting& setting : node_settings()) {
    SCOPED_TRACE(setting.name);
    EXPECT_EQ(get_stored_setting(setting.name), setting.kind == SettingKind::kText
                                                    ? Setting(std::string(setting.text_default))
                                                    : Setting(setting.integer_default));
    // Compares addresses, not contents: the lookup must return this very entry, so two entries
    // sharing a name would fail here.
    EXPECT_EQ(find_node_setting(setting.name), &setting);
  }
  // The loop proves that no setting is absent; the total over both tables proves that no further
  // row is present.
  EXPECT_EQ(query_one("SELECT (SELECT COUNT(*) FROM configuration_string) + "
                      "(SELECT COUNT(*) FROM configuration_int)"),
            Value(static_cast<std::int64_t>(node_settings().size())));
  EXPECT_EQ(find_node_setting("nothing"), nullptr);
}

// Our own settings are not written into a new database, which keeps the node's settings alone;
// without a row each is its default, silently, and a stored value (0 included) is taken.
TEST_F(ConfigurationTest, OwnSettingsStandInWithTheirDefaultsUntilStored) {
  for (const NodeSetting& setting : own_settings()) {
    SCOPED_TRACE(setting.name);
    EXPECT_TRUE(is_own_setting(setting));
    EXPECT_EQ(find_node_setting(setting.name), &setting);
    EXPECT_EQ(get_stored_setting(setting.name), std::nullopt);
    EXPECT_EQ(get_own_setting(setting.name), setting.integer_default);
    set_configuration_value(setting.name, std::int64_t{0});
    EXPECT_EQ(get_own_setting(setting.name), 0);
    // The text belongs in the other table and is still read as a whole number, 77 rather than the
    // 0 stored before.
    set_configuration_value(setting.name, std::string("77"));
    EXPECT_EQ(get_own_setting(setting.name), 77);
  }
  EXPECT_FALSE(is_own_setting(*find_node_setting("port")));
  EXPECT_EQ(take_output(), "");
}

TEST_F(ConfigurationTest, MissingSettingPrintsTheWarningLine) {
  update("DELETE FROM configuration_int WHERE name = 'scheduler_wait_msec'");
  EXPECT_EQ(get_configuration_value("scheduler_wait_msec", Setting(std::int64_t{10000})),
            Setting(std::int64_t{10000}));
  EXPECT_EQ(take_output(),
            "#WARNING, could not find information in config file, uses default value[ 10000 ], "
            "entry missing= scheduler_wait_msec\n");
  EXPECT_EQ(get_configuration_value("unknown"), std::nullopt);
  EXPECT_EQ(take_output(),
            "#WARNING, could not find information in config file, uses default value[ none ], "
            "entry missing= unknown\n");
}

TEST_F(ConfigurationTest, LookupPrecedence) {
  struct Case {
    std::string_view what;
    std::vector<Value> strings;  // rows of configuration_string named "x", in order
    std::vector<Value> ints;     // rows of configuration_int named "x", in order
    // Without a value the lookup must throw FormatError.
    std::optional<Setting> want;
  };
  // Text is tried first, then the integer, then the default: an empty text beside integer 5 gives
  // 5, but a lone 0 in the integer table gives the default -1. Cutting -2.75 gives -2, where
  // rounding down would give -3.
  const Case cases[] = {
      {"text wins over integer, as text",
       {std::string("20000")},
       {std::int64_t{1}},
       Setting(std::string("20000"))},
      {"text zero counts as present", {std::string("0")}, {}, Setting(std::string("0"))},
      {"empty text falls through", {std::string("")}, {std::int64_t{5}}, Setting(std::int64_t{5})},
      {"integer zero counts as missing", {}, {std::int64_t{0}}, Setting(std::int64_t{-1})},
      {"first row wins", {std::string("a"), std::string("b")}, {}, Setting(std::string("a"))},
      {"first integer row wins", {}, {std::int64_t{3}, std::int64_t{4}}, Setting(std::int64_t{3})},
      {"fraction cut toward zero", {}, {-2.75}, Setting(std::int64_t{-2})},
      {"text that is no number fails", {}, {std::string("0x10")}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows of the previous case must go first: with the first row winning, a leftover would decide
    // the next result.
    update("DELETE FROM configuration_string WHERE name = 'x'");
    update("DELETE FROM configuration_int WHERE name = 'x'");
    for (const Value& v : c.strings) set_string("x", v);
    for (const Value& v : c.ints) set_int("x", v);
    if (c.want) {
      // The default -1 is stored by no case, so getting it back shows that both tables were passed
      // over.
      EXPECT_EQ(get_configuration_value("x", Setting(std::int64_t{-1})), c.want);
    } else {
      EXPECT_THROW(get_configuration_value("x"), FormatError);
    }
  }
}

// What is stored, for showing: where the lookup takes 0 and an empty text for a missing
// setting, a stored 0 is a limit of 0 and an empty text a value.
TEST_F(ConfigurationTest, StoredSettingKeepsZeroAndEmptyText) {
  struct Case {
    std::string_view what;
    std::vector<Value> strings;
    std::vector<Value> ints;
    // Here no value means that nothing is stored, not a failure.
    std::optional<Setting> want;
  };
  // An empty text is returned only when no integer stands behind it: alone it gives "", beside an
  // integer 0 it gives 0. NULL or an empty text in the integer table counts as nothing stored.
  const Case cases[] = {
      {"integer zero", {}, {std::int64_t{0}}, Setting(std::int64_t{0})},
      {"empty text", {std::string("")}, {}, Setting(std::string(""))},
      {"integer behind an empty text",
       {std::string("")},
       {std::int64_t{0}},
       Setting(std::int64_t{0})},
      {"text wins", {std::string("a")}, {std::int64_t{0}}, Setting(std::string("a"))},
      {"fraction cut toward zero", {}, {-2.75}, Setting(std::int64_t{-2})},
      {"NULL integer", {}, {Value()}, std::nullopt},
      {"empty text as integer", {}, {std::string("")}, std::nullopt},
      {"no row", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    update("DELETE FROM configuration_string WHERE name = 'x'");
    update("DELETE FROM configuration_int WHERE name = 'x'");
    for (const Value& v : c.strings) set_string("x", v);
    for (const Value& v : c.ints) set_int("x", v);
    EXPECT_EQ(get_stored_setting("x"), c.want);
  }
  EXPECT_EQ(take_output(), "");
}

// The limits' reading: a stored 0 is a limit of 0, a text is a limit only as a whole number,
// and the default stands in, announced, for everything else.
TEST_F(ConfigurationTest, IntegerSettingWithDefault) {
  const std::string warning =
      "#WARNING, could not find information in config file, uses default value[ 7 ], entry "
      "missing= x\n";
  struct Case {
    std::string_view what;
    std::vector<Value> strings;
    std::vector<Value> ints;
    std::int64_t want;
    bool warns;
  };
  // A text that is not empty decides alone: "12 MB" beside integer 5 gives the default 7 with a
  // warning, not 5. Only an empty text lets the integer through.
  const Case cases[] = {
      {"integer", {}, {std::int64_t{42}}, 42, false},
      {"integer zero is a limit of 0", {}, {std::int64_t{0}}, 0, false},
      {"whole-number text wins over integer", {std::string("-3")}, {std::int64_t{5}}, -3, false},
      {"text zero", {std::string("0")}, {}, 0, false},
      {"text that is no whole number", {std::string("12 MB")}, {std::int64_t{5}}, 7, true},
      {"empty text falls through", {std::string("")}, {std::int64_t{0}}, 0, false},
      {"fraction cut toward zero", {}, {2.75}, 2, false},
      {"NULL integer", {}, {Value()}, 7, true},
      {"no row", {}, {}, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    update("DELETE FROM configuration_string WHERE name = 'x'");
    update("DELETE FROM configuration_int WHERE name = 'x'");
    for (const Value& v : c.strings) set_string("x", v);
    for (const Value& v : c.ints) set_int("x", v);
    // No case stores 7, so a 7 here is the default.
    EXPECT_EQ(get_integer_setting("x", 7), c.want);
    EXPECT_EQ(take_output(), c.warns ? warning : "");
  }
}

TEST_F(NoDatabaseTest, IntegerSettingGivesTheDefaultSilently) {
  EXPECT_EQ(get_integer_setting("port", 9), 9);
  EXPECT_EQ(take_output(), "");
}

TEST_F(ConfigurationTest, SetValueGoesToTheTableOfItsType) {
  set_configuration_value("ip", Setting(std::string("198.51.100.4")));
  set_configuration_value("port", Setting(std::int64_t{20000}));
  EXPECT_EQ(get_configuration_value("ip"), Setting(std::string("198.51.100.4")));
  EXPECT_EQ(get_configuration_value("port"), Setting(std::int64_t{20000}));

  // Every row of the name takes the value; a missing name is added.
  set_string("exclude_ip_list", std::string("^10\\."));
  // Both rows change, the default one and the one just added, and no third appears.
  set_configuration_value("exclude_ip_list", Setting(std::string("^192\\.")));
  EXPECT_EQ(get_exclude_ip_list(), (std::vector<std::string>{"^192\\.", "^192\\."}));
  set_configuration_value("new_setting", Setting(std::int64_t{7}));
  EXPECT_EQ(get_configuration_value("new_setting"), Setting(std::int64_t{7}));

  // A text row would win over the integer, so setting an integer removes it.
  set_string("listen_read_bytes", std::string("500"));
  set_configuration_value("listen_read_bytes", Setting(std::int64_t{600}));
  EXPECT_EQ(get_configuration_value("listen_read_bytes"), Setting(std::int64_t{600}));
  // The other direction: storing a text takes the integer row away, so port is left in one table
  // only.
  set_configuration_value("port", Setting(std::string("20001")));
  EXPECT_EQ(query_one("SELECT COUNT(*) FROM configuration_int WHERE name = 'port'"),
            Value(std::int64_t{0}));
  // Moving port leaves the total alone; the second exclude_ip_list row and new_setting each add
  // one to it.
  EXPECT_EQ(query_one("SELECT (SELECT COUNT(*) FROM configuration_string) + "
                      "(SELECT COUNT(*) FROM configuration_int)"),
            Value(std::int64_t{15}));
  EXPECT_EQ(take_output(), "");
}

TEST_F(ConfigurationTest, ExcludeListKeepsEveryRow) {
  set_string("exclude_ip_list", std::string("^10\\."));
  // Unlike a plain lookup, where the first row wins, the list returns both rows in the order they
  // were added, the default first.
  EXPECT_EQ(get_exclude_ip_list(), (std::vector<std::string>{"nothing", "^10\\."}));
}

}  // namespace
}  // namespace karvelt::store
