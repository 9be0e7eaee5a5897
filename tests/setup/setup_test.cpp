// The setup command end to end: the built binary, copied into a fresh node
// directory (so its module directory is its working directory), run against a
// responder on 127.0.0.1.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "store/database_connection.h"
#include "tests/support/loopback_server.h"
#include "tests/support/node_dir.h"
#include "tests/support/test_keys.h"
#include "util/public_ip.h"

extern char** environ;

namespace karvelt {
namespace {

using testing::LoopbackServer;
using Lines = std::vector<std::string>;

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

unsigned permissions(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

bool is_lower_hex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

struct SetupRun {
  int status = -1;
  Lines lines;
};

struct StoredPair {
  std::string privkey;
  std::string pubkey;
  bool operator==(const StoredPair&) const = default;
};

class SetupTest : public testing::NodeDirTest {
 protected:
  void SetUp() override {
    NodeDirTest::SetUp();
    std::filesystem::copy_file(KARVELT_SETUP_BINARY, binary());
  }
  void TearDown() override {
    ::unsetenv("KARVELT_IP_RESPONDER");
    NodeDirTest::TearDown();
  }

  std::filesystem::path binary() const { return dir() / "karvelt-setup"; }

  // Runs the copied command in dir() under `mask`, with KARVELT_IP_RESPONDER set
  // to `responder`, and collects its standard output and exit status.
  SetupRun run_setup(const std::string& responder, const std::vector<std::string>& args = {},
                     mode_t mask = 022) {
    const std::string program = binary().string();
    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).starts_with("KARVELT_IP_RESPONDER=")) continue;
      env_texts.emplace_back(*entry);
    }
    env_texts.push_back("KARVELT_IP_RESPONDER=" + responder);
    std::vector<std::string> arg_texts = {program};
    arg_texts.insert(arg_texts.end(), args.begin(), args.end());
    // Built before fork: the child may only make async-signal-safe calls.
    std::vector<char*> argv;
    argv.reserve(arg_texts.size() + 1);
    for (std::string& arg : arg_texts) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env_texts.size() + 1);
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::umask(mask);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(out[0], buffer, sizeof(buffer));
      if (n > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(out[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
      ADD_FAILURE() << "fork or waitpid failed";
      return {};
    }
    EXPECT_TRUE(WIFEXITED(status)) << "raw wait status " << status;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::split_lines(output)};
  }

  // A first run that adopts the 2048-bit fixture pair, so no key is generated.
  void prepare_node(const std::string& responder) {
    const testing::HexKeyFixture keys = testing::test_key_pair(2048);
    testing::write_text("secret_key", keys.privkey);
    testing::write_text("public_key", keys.pubkey);
    ASSERT_EQ(run_setup(responder).status, 0);
  }

  static std::optional<std::string> ip_setting() {
    const std::optional<store::Value> ip =
        store::query_one("SELECT value FROM configuration_string WHERE name = 'ip'");
    if (!ip) return std::nullopt;
    return std::get<std::string>(*ip);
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

  static std::vector<StoredPair> stored_pairs() {
    std::vector<StoredPair> pairs;
    for (const store::Row& row :
         store::execute("SELECT privkey, pubkey FROM rsa ORDER BY id").fetch_all()) {
      pairs.push_back({std::get<std::string>(row.at(0)), std::get<std::string>(row.at(1))});
    }
    return pairs;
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
    const SetupRun run = run_setup(responder.endpoint(), c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, concat({c.want_before_notice, notice("203.0.113.7")}));
    EXPECT_EQ(stored_pairs(), (std::vector<StoredPair>{{keys.privkey, keys.pubkey}}));
  }
}

// A missing key file means a new pair; the files then hold it, the secret one
// owner-only whatever the umask and whatever mode an old file had.
TEST_F(SetupTest, IncompleteKeyFilesAreReplacedByANewPair) {
  struct Case {
    std::string_view what;
    std::optional<std::string> secret_key;
    std::optional<std::string> public_key;
    mode_t umask;
  };
  const Case cases[] = {
      {"only secret_key, readable by all", "old secret text", std::nullopt, 000},
      // Made unreadable: were it read, the run would fail (unless run as root).
      {"only public_key, unreadable", std::nullopt, "old public text", 022},
  };
  LoopbackServer responder(responder_reply("203.0.113.7"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("karvelt.db");
    std::filesystem::remove("secret_key");
    std::filesystem::remove("public_key");
    if (c.secret_key) {
      testing::write_text("secret_key", *c.secret_key);
      ::chmod("secret_key", 0644);
    }
    if (c.public_key) {
      testing::write_text("public_key", *c.public_key);
      ::chmod("public_key", 0);
    }
    const SetupRun run = run_setup(responder.endpoint(), {}, c.umask);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(stored_pairs().size(), 1u);
    const StoredPair pair = stored_pairs().front();
    EXPECT_EQ(run.lines, concat({kBanner,
                                 {std::string(kGenerateDatabase)},
                                 kDatabaseCreation,
                                 {std::string(kGenerateKeys), std::string(kGeneratingPair),
                                  "Pubkey= " + pair.pubkey},
                                 notice("203.0.113.7")}));
    EXPECT_EQ(testing::read_text("secret_key"), pair.privkey);
    EXPECT_EQ(testing::read_text("public_key"), pair.pubkey);
    EXPECT_EQ(permissions("secret_key"), 0600u);
    EXPECT_EQ(permissions("karvelt.db"), 0600u);
  }
}

TEST_F(SetupTest, BothKeyFilesAreAdoptedUnchanged) {
  const testing::HexKeyFixture keys = testing::test_key_pair(2048);
  const std::string secret = keys.privkey + "\n";
  const std::string pub = keys.pubkey + "\n";
  testing::write_text("secret_key", secret);
  testing::write_text("public_key", pub);
  ::chmod("secret_key", 0644);
  const auto secret_time = std::filesystem::last_write_time("secret_key");
  const auto public_time = std::filesystem::last_write_time("public_key");

  LoopbackServer responder(responder_reply("203.0.113.7"));
  const SetupRun run = run_setup(responder.endpoint());
  EXPECT_EQ(run.status, 0);
  // The stored line break ends the Pubkey line with an empty one.
  EXPECT_EQ(run.lines, concat({kBanner,
                               {std::string(kGenerateDatabase)},
                               kDatabaseCreation,
                               {std::string(kReuseKeys), "Pubkey= " + keys.pubkey, ""},
                               notice("203.0.113.7")}));
  EXPECT_EQ(stored_pairs(), (std::vector<StoredPair>{{secret, pub}}));
  EXPECT_EQ(testing::read_text("secret_key"), secret);
  EXPECT_EQ(testing::read_text("public_key"), pub);
  EXPECT_EQ(permissions("secret_key"), 0644u);
  EXPECT_EQ(std::filesystem::last_write_time("secret_key"), secret_time);
  EXPECT_EQ(std::filesystem::last_write_time("public_key"), public_time);
}

TEST_F(SetupTest, FailedDiscoveryStoresTheLoopbackAddress) {
  {
    LoopbackServer first(responder_reply("203.0.113.7"));
    prepare_node(first.endpoint());
  }
  ASSERT_EQ(ip_setting(), "203.0.113.7");
  const std::string refused = "127.0.0.1:" + std::to_string(testing::refused_port());

  const SetupRun run = run_setup(refused);
  EXPECT_EQ(run.status, 0);
  // The command passes on the discovery's own failure line, whatever its text.
  ::setenv("KARVELT_IP_RESPONDER", refused.c_str(), 1);
  EXPECT_EQ(util::get_public_ip(), "127.0.0.1");
  const Lines failure = testing::split_lines(take_output());
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(run.lines, concat({kBanner, {std::string(kLoadKeys)}, failure, notice("127.0.0.1")}));
  EXPECT_EQ(ip_setting(), "127.0.0.1");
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

}  // namespace
}  // namespace karvelt
