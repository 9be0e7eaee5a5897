// The setup command end to end, against a responder on 127.0.0.1.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "karvelt/store/database_connection.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/util/public_ip.h"
#include "tests/support/loopback_server.h"
#include "tests/support/node_dir.h"
#include "tests/support/setup_command.h"
#include "tests/support/test_keys.h"

namespace karvelt {
namespace {

using testing::Lines;
using testing::LoopbackServer;
using testing::permissions;
using testing::SetupOptions;
using testing::SetupRun;
using testing::StoredPair;

const Lines kBanner = {"[setup]", "Welcome to the Karvelt setup!"};
const Lines kDatabaseCreation = {"Creating database:", "Creating tables:", "Database created.",
                                 "Default configuration values inserted, edit with -s."};
constexpr std::string_view kGenerateDatabase = "setup: generate database";
constexpr std::string_view kGenerateKeys = "setup: generate RSA keys";
constexpr std::string_view kGeneratingPair = "Generating RSA Key pair, please wait...";
constexpr std::string_view kLoadKeys = "setup: load RSA keys";
constexpr std::string_view kReuseKeys = "setup: reuse existing RSA keys";

Lines notice(const std::string& ip) {
  return {"IMPORTANT NOTICE!",
          "Your public ip address was set to: " + ip,
          "Your public port was set to: 46000",
          "You need to verify if this is the ip:port you want to use,",
          "and route the incoming traffic to this local PC!",
          "To change ip or port, use these commands:",
          "./kvt -p ip 123.1.2.3",
          "./kvt -p port 20000",
          "",
          "You can check the routing by starting the listener and run:",
          "./kvt -test"};
}

Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string responder_reply(std::string_view ip) {
  return "HTTP/1.1 200 OK\r\n\r\nVOSTRIM_IP_RESPONDER:" + std::string(ip) + "\n";
}

bool is_lower_hex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

class SetupTest : public testing::SetupCommandTest {
 protected:
  void TearDown() override {
    ::unsetenv("KARVELT_IP_RESPONDER");
    SetupCommandTest::TearDown();
  }

  // A first run that adopts the 2048-bit fixture pair, so no key is generated.
  void prepare_node(const std::string& responder) {
    const testing::HexKeyFixture keys = testing::test_key_pair(2048);
    testing::write_text("secret_key", keys.privkey);
    testing::write_text("public_key", keys.pubkey);
    ASSERT_EQ(run_setup(responder).status, 0);
  }

  // Every setting as "name=value", text settings first, in row order.
  static Lines settings() {
    Lines all;
    for (const store::Row& row :
         store::execute("SELECT name || '=' || value FROM configuration_string "
                        "UNION ALL SELECT name || '=' || value FROM configuration_int")
             .fetch_all()) {
      all.push_back(std::get<std::string>(row.at(0)));
    }
    return all;
  }
};

TEST_F(SetupTest, FirstRunPreparesAnEmptyFolder) {
  LoopbackServer responder(responder_reply("203.0.113.7"));
  const SetupRun run = run_setup(responder.endpoint());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(responder.connections(), 1);

  ASSERT_EQ(stored_pairs().size(), 1u);
  const StoredPair pair = stored_pairs().front();
  EXPECT_EQ(pair.pubkey.size(), 1100u);  // a 4096-bit key
  EXPECT_TRUE(is_lower_hex(pair.pubkey));
  EXPECT_TRUE(is_lower_hex(pair.privkey));
  EXPECT_EQ(
      run.lines,
      concat({kBanner,
              {std::string(kGenerateDatabase)},
              kDatabaseCreation,
              {std::string(kGenerateKeys), std::string(kGeneratingPair), "Pubkey= " + pair.pubkey},
              notice("203.0.113.7")}));

  // The key files hold exactly the stored texts, without a line end.
  EXPECT_EQ(testing::read_text("secret_key"), pair.privkey);
  EXPECT_EQ(testing::read_text("public_key"), pair.pubkey);
  EXPECT_EQ(permissions("secret_key"), 0600u);
  EXPECT_EQ(permissions("karvelt.db"), 0600u);
  EXPECT_TRUE(std::filesystem::is_directory("trans"));
  EXPECT_EQ(ip_setting(), "203.0.113.7");
}

TEST_F(SetupTest, SecondRunKeepsTheStoredPairAndRewritesOnlyIp) {
  {
    LoopbackServer first(responder_reply("203.0.113.7"));
    prepare_node(first.endpoint());
  }
  ASSERT_EQ(ip_setting(), "203.0.113.7");
  const std::vector<StoredPair> pairs_before = stored_pairs();
  Lines settings_before = settings();
  // Key files holding another pair are ignored once a pair is stored.
  const testing::HexKeyFixture other = testing::test_key_pair(4096);
  testing::write_text("secret_key", other.privkey);
  testing::write_text("public_key", other.pubkey);

  LoopbackServer second(responder_reply("198.51.100.2"));
  const SetupRun run = run_setup(second.endpoint());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines, concat({kBanner, {std::string(kLoadKeys)}, notice("198.51.100.2")}));
  EXPECT_EQ(stored_pairs(), pairs_before);
  EXPECT_EQ(testing::read_text("secret_key"), other.privkey);
  EXPECT_EQ(testing::read_text("public_key"), other.pubkey);
  EXPECT_EQ(ip_setting(), "198.51.100.2");
  std::replace(settings_before.begin(), settings_before.end(), std::string("ip=203.0.113.7"),
               std::string("ip=198.51.100.2"));
  EXPECT_EQ(settings(), settings_before);
}

TEST_F(SetupTest, GenerateOptionMovesOnlyTheDatabaseCreation) {
  const testing::HexKeyFixture keys = testing::test_key_pair(2048);
  const Lines key_lines = {std::string(kReuseKeys), "Pubkey= " + keys.pubkey};
  struct Case {
    std::string_view what;
    std::vector<std::string> args;
    bool database_present;
    Lines want_before_notice;
  };
  const Case cases[] = {
      {"first argument, no database",
       {"--generate"},
       false,
       concat({kDatabaseCreation, kBanner, key_lines})},
      {"first argument, database present",
       {"--generate"},
       true,
       concat({kBanner, {std::string(kLoadKeys)}})},
      {"not the first argument",
       {"-x", "--generate"},
       false,
       concat({kBanner, {std::string(kGenerateDatabase)}, kDatabaseCreation, key_lines})},
  };
  LoopbackServer responder(responder_reply("203.0.113.7"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("karvelt.db");
    testing::write_text("secret_key", keys.privkey);
    testing::write_text("public_key", keys.pubkey);
    if (c.database_present) {
      ASSERT_EQ(run_setup(responder.endpoint()).status, 0);
    }
    const SetupRun run = run_setup(responder.endpoint(), SetupOptions{.args = c.args});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, concat({c.want_before_notice, notice("203.0.113.7")}));
    EXPECT_EQ(stored_pairs(), (std::vector<StoredPair>{{keys.privkey, keys.pubkey}}));
  }
}

// The name of the one "secret_key.backup-*" file, empty when there is none.
std::string backup_name() {
  std::string name;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with("secret_key.backup-")) {
      EXPECT_TRUE(name.empty()) << "a second backup " << file;
      name = file;
    }
  }
  return name;
}

// The UTC time `at` as the backup names carry it, through the C library as a second opinion.
std::string utc_stamp_at(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// A missing key file means a new pair; the files then hold it, the secret one
// owner-only whatever the umask and whatever mode an old file had. A lone
// secret_key is a private key all the same: it is kept under a new name.
TEST_F(SetupTest, IncompleteKeyFilesAreReplacedByANewPair) {
  struct Case {
    std::string_view what;
    std::optional<std::string> secret_key;
    std::optional<std::string> public_key;
    mode_t umask;
    bool database_present;  // an older database, readable by all, without a pair
  };
  const Case cases[] = {
      {"only secret_key, readable by all", "old secret text", std::nullopt, 000, false},
      // Made unreadable: were it read, the run would fail (unless run as root).
      {"only public_key, unreadable", std::nullopt, "old public text", 022, true},
  };
  LoopbackServer responder(responder_reply("203.0.113.7"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"karvelt.db", "secret_key", "public_key"}) {
      std::filesystem::remove(name);
    }
    if (c.database_present) {
      store::create_software_database();
      take_output();
      ::chmod("karvelt.db", 0644);
    }
    if (c.secret_key) {
      testing::write_text("secret_key", *c.secret_key);
      ::chmod("secret_key", 0644);
    }
    if (c.public_key) {
      testing::write_text("public_key", *c.public_key);
      ::chmod("public_key", 0);
    }
    const std::string started = utc_stamp_at(std::chrono::system_clock::now());
    const SetupRun run = run_setup(responder.endpoint(), SetupOptions{.umask = c.umask});
    const std::string ended = utc_stamp_at(std::chrono::system_clock::now());
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(stored_pairs().size(), 1u);
    const StoredPair pair = stored_pairs().front();
    Lines key_lines = {std::string(kGenerateKeys)};
    if (c.secret_key) {
      const std::string backup = backup_name();
      ASSERT_FALSE(backup.empty());
      // Stamps of one width order as their times do: the name tells when the key was put away.
      const std::string stamp = backup.substr(std::string_view("secret_key.backup-").size());
      EXPECT_EQ(stamp.size(), started.size()) << backup;
      EXPECT_LE(started, stamp);
      EXPECT_LE(stamp, ended);
      EXPECT_EQ(testing::read_text(backup), *c.secret_key);
      EXPECT_EQ(permissions(backup), 0600u);
      key_lines.push_back("setup: kept the old secret key as " + backup);
      std::filesystem::remove(backup);
    }
    key_lines.insert(key_lines.end(), {std::string(kGeneratingPair), "Pubkey= " + pair.pubkey});
    const Lines creation = c.database_present
                               ? Lines{}
                               : concat({{std::string(kGenerateDatabase)}, kDatabaseCreation});
    EXPECT_EQ(run.lines, concat({kBanner, creation, key_lines, notice("203.0.113.7")}));
    EXPECT_EQ(testing::read_text("secret_key"), pair.privkey);
    EXPECT_EQ(testing::read_text("public_key"), pair.pubkey);
    EXPECT_EQ(permissions("secret_key"), 0600u);
    EXPECT_EQ(permissions("karvelt.db"), 0600u);
  }
}

// The texts are stored as read; the files holding the private key become
// owner-only first.
TEST_F(SetupTest, BothKeyFilesAreAdoptedUnchanged) {
  const testing::HexKeyFixture keys = testing::test_key_pair(2048);
  const std::string secret = keys.privkey + "\n";
  const std::string pub = keys.pubkey + "\n";
  testing::write_text("secret_key", secret);
  testing::write_text("public_key", pub);
  ::chmod("secret_key", 0644);
  store::create_software_database();
  take_output();
  ::chmod("karvelt.db", 0644);
  const auto secret_time = std::filesystem::last_write_time("secret_key");
  const auto public_time = std::filesystem::last_write_time("public_key");

  LoopbackServer responder(responder_reply("203.0.113.7"));
  const SetupRun run = run_setup(responder.endpoint());
  EXPECT_EQ(run.status, 0);
  // The stored line break ends the Pubkey line with an empty one.
  EXPECT_EQ(run.lines, concat({kBanner,
                               {std::string(kReuseKeys), "Pubkey= " + keys.pubkey, ""},
                               notice("203.0.113.7")}));
  EXPECT_EQ(stored_pairs(), (std::vector<StoredPair>{{secret, pub}}));
  EXPECT_EQ(testing::read_text("secret_key"), secret);
  EXPECT_EQ(testing::read_text("public_key"), pub);
  EXPECT_EQ(permissions("secret_key"), 0600u);
  EXPECT_EQ(permissions("karvelt.db"), 0600u);
  EXPECT_EQ(std::filesystem::last_write_time("secret_key"), secret_time);
  EXPECT_EQ(std::filesystem::last_write_time("public_key"), public_time);
}

// Nothing is stored from key files that are not one pair: the run ends with
// one error line naming the file.
TEST_F(SetupTest, HostileKeyFilesAreRefused) {
  const testing::HexKeyFixture keys = testing::test_key_pair(2048);
  const testing::HexKeyFixture other = testing::test_key_pair(4096);
  struct Case {
    std::string_view what;
    std::string secret_key;  // "->target" makes a symbolic link
    std::string public_key;
    std::string_view error;  // the whole line, or its start when it ends in ": "
  };
  const Case cases[] = {
      {"garbage", "not a key at all", keys.pubkey, "#Error: secret_key holds no private key: "},
      {"odd-length hex", keys.privkey + "a", keys.pubkey,
       "#Error: secret_key holds no private key: "},
      {"PEM text", "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\n",
       keys.pubkey, "#Error: secret_key holds no private key: "},
      {"link to a system file", "->/etc/passwd", keys.pubkey,
       "#Error: secret_key holds no private key: "},
      {"public half in secret_key", keys.pubkey, keys.pubkey,
       "#Error: secret_key holds no private key: "},
      {"public_key garbage", keys.privkey, "zz", "#Error: public_key holds no public key: "},
      {"halves of two pairs", keys.privkey, other.pubkey,
       "#Error: public_key does not hold the public key of secret_key"},
  };
  LoopbackServer responder(responder_reply("203.0.113.7"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("secret_key");
    if (c.secret_key.starts_with("->")) {
      std::filesystem::create_symlink(c.secret_key.substr(2), "secret_key");
    } else {
      testing::write_text("secret_key", c.secret_key);
    }
    testing::write_text("public_key", c.public_key);
    const SetupRun run = run_setup(responder.endpoint());
    EXPECT_EQ(run.status, 1);
    ASSERT_FALSE(run.lines.empty());
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(run.lines.back().starts_with(c.error)) << run.lines.back();
    } else {
      EXPECT_EQ(run.lines.back(), c.error);
    }
    EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(),
                            [](const std::string& line) { return line.starts_with("#Error"); }),
              1);
    EXPECT_TRUE(stored_pairs().empty());
  }
  EXPECT_EQ(responder.connections(), 0);
}

// Setups started at once in one fresh folder make one identity, and the key
// files hold it.
TEST_F(SetupTest, EightSetupsAtOnceMakeOneIdentity) {
  constexpr int kRuns = 8;
  LoopbackServer responder(responder_reply("203.0.113.7"));
  std::vector<std::pair<pid_t, int>> started;
  for (int i = 0; i < kRuns; ++i) {
    int output = -1;
    const pid_t pid = start_setup(responder.endpoint(), {}, &output);
    ASSERT_GT(pid, 0);
    started.emplace_back(pid, output);
  }
  std::vector<SetupRun> runs;
  for (const auto& [pid, output] : started) runs.push_back(finish_setup(pid, output));
  ASSERT_EQ(stored_pairs().size(), 1u);
  const StoredPair pair = stored_pairs().front();
  int generated = 0;
  for (const SetupRun& run : runs) {
    EXPECT_EQ(run.status, 0);
    const bool generates = std::find(run.lines.begin(), run.lines.end(),
                                     std::string(kGenerateKeys)) != run.lines.end();
    generated += generates ? 1 : 0;
    const Lines want = generates
                           ? concat({kBanner,
                                     {std::string(kGenerateDatabase)},
                                     kDatabaseCreation,
                                     {std::string(kGenerateKeys), std::string(kGeneratingPair),
                                      "Pubkey= " + pair.pubkey},
                                     notice("203.0.113.7")})
                           : concat({kBanner, {std::string(kLoadKeys)}, notice("203.0.113.7")});
    EXPECT_EQ(run.lines, want);
  }
  EXPECT_EQ(generated, 1);
  EXPECT_EQ(testing::read_text("secret_key"), pair.privkey);
  EXPECT_EQ(testing::read_text("public_key"), pair.pubkey);
}

// An address the operator set stays when the responder cannot be asked.
TEST_F(SetupTest, FailedDiscoveryKeepsTheAddressAlreadySet) {
  {
    LoopbackServer first(responder_reply("203.0.113.7"));
    prepare_node(first.endpoint());
  }
  store::update("UPDATE configuration_string SET value = '198.51.100.9' WHERE name = 'ip'");
  const std::string refused = "127.0.0.1:" + std::to_string(testing::refused_port());

  const SetupRun run = run_setup(refused);
  EXPECT_EQ(run.status, 0);
  // The command passes on the discovery's own failure line, whatever its text.
  ::setenv("KARVELT_IP_RESPONDER", refused.c_str(), 1);
  EXPECT_EQ(util::get_public_ip(), "127.0.0.1");
  const Lines failure = testing::split_lines(take_output());
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(run.lines,
            concat({kBanner, {std::string(kLoadKeys)}, failure, notice("198.51.100.9")}));
  EXPECT_EQ(ip_setting(), "198.51.100.9");
}

// A node folder the command cannot use is named in the only line, before any
// key is generated. As root the command runs as "nobody", for whom modes count.
TEST_F(SetupTest, NodeFolderTroubleIsNamedFirst) {
  constexpr uid_t kNobody = 65534;
  const bool root = ::geteuid() == 0;
  const std::string folder = dir().string();
  const std::string database = (dir() / "karvelt.db").string();
  struct Case {
    std::string_view what;
    void (*make)();
    std::string message;
  };
  const Case cases[] = {
      {"directory named karvelt.db", [] { std::filesystem::create_directory("karvelt.db"); },
       "the node database is not a regular file: Is a directory [" + database + "]"},
      {"read-only node folder", [] { ::chmod(".", 0555); },
       "the node folder is not writable: Permission denied [" + folder + "]"},
      {"read-only database",
       [] {
         store::create_software_database();
         ::chmod("karvelt.db", 0400);
       },
       "the node database is not writable: Permission denied [" + database + "]"},
  };
  LoopbackServer responder(responder_reply("203.0.113.7"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::chmod(".", 0755);
    std::filesystem::remove_all("karvelt.db");
    c.make();
    take_output();
    SetupOptions options;
    if (root) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir())) {
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
      }
      ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
      options.uid = kNobody;
      options.gid = kNobody;
    }
    const SetupRun run = run_setup(responder.endpoint(), options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.lines, Lines{"#Error: filesystem error: " + c.message});
  }
  ::chmod(".", 0755);
  EXPECT_EQ(responder.connections(), 0);
}

TEST_F(SetupTest, FailurePassedUpEndsWithAnErrorLine) {
  struct Case {
    std::string_view what;
    void (*make)();
    bool needs_non_root;
    Lines want_before_error;
    std::string_view culprit;  // the error line names it
  };
  const Lines after_creation =
      concat({kBanner, {std::string(kGenerateDatabase)}, kDatabaseCreation});
  const Case cases[] = {
      {"plain file named trans", [] { testing::write_text("trans", ""); }, false, kBanner, "trans"},
      {"secret_key is a directory", [] { std::filesystem::create_directory("secret_key"); }, false,
       after_creation, "secret_key"},
      {"secret_key unreadable",
       [] {
         testing::write_text("secret_key", "text");
         testing::write_text("public_key", "text");
         ::chmod("secret_key", 0);
       },
       true, after_creation, "secret_key"},
  };
  LoopbackServer responder(responder_reply("203.0.113.7"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Root reads a file whatever its mode.
    if (c.needs_non_root && ::geteuid() == 0) continue;
    for (const char* name : {"trans", "secret_key", "public_key", "karvelt.db"}) {
      std::filesystem::remove_all(name);
    }
    c.make();
    const SetupRun run = run_setup(responder.endpoint());
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.lines.size(), c.want_before_error.size() + 1);
    EXPECT_EQ(Lines(run.lines.begin(), run.lines.end() - 1), c.want_before_error);
    EXPECT_TRUE(run.lines.back().starts_with("#Error:")) << run.lines.back();
    EXPECT_NE(run.lines.back().find(c.culprit), std::string::npos) << run.lines.back();
  }
  EXPECT_EQ(responder.connections(), 0);
}

// Installed among the system's programs (here /usr/local/games, in a mount namespace of its own
// where this folder is bound over it), the command prepares nothing there; --help and --version
// answer anywhere without touching the folder.
TEST_F(SetupTest, NothingIsPreparedInAFolderOfTheSystemsPrograms) {
  if (::geteuid() != 0) GTEST_SKIP() << "binding a folder over /usr/local/games needs root";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string first_line;
  };
  const Case cases[] = {
      {{},
       1,
       "#Error: /usr/local/games is a folder of the system's programs, not a node folder: make a "
       "node with karvelt init DIR"},
      {{"--generate"},
       1,
       "#Error: /usr/local/games is a folder of the system's programs, not a node folder: make a "
       "node with karvelt init DIR"},
      {{"--version"}, 0, "karvelt-setup 0.1.0"},
      {{"--generate", "--help"}, 0, "Usage: karvelt-setup [--generate]"},
  };
  LoopbackServer responder(responder_reply("203.0.113.7"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    SetupOptions options;
    options.args = c.args;
    options.wrapper = {"/usr/bin/unshare",
                       "-m",
                       "/bin/sh",
                       "-c",
                       "mount --bind \"$0\" /usr/local/games && shift && "
                       "exec /usr/local/games/karvelt-setup \"$@\"",
                       dir().string()};
    const SetupRun run = run_setup(responder.endpoint(), options);
    EXPECT_EQ(run.status, c.status);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.front(), c.first_line);
    if (c.status != 0) {
      EXPECT_EQ(run.lines.size(), 1u);
    }
    EXPECT_FALSE(std::filesystem::exists("karvelt.db"));
    EXPECT_FALSE(std::filesystem::exists("trans"));
  }
  EXPECT_EQ(responder.connections(), 0);
}

}  // namespace
}  // namespace karvelt
