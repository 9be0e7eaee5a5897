// The setup command killed at each of its system calls that touch the node
// folder, one after the other (strace's fault injection makes the point
// exact), and the node that the next run makes of what the kill left.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/store/database_connection.h"
#include "tests/support/loopback_server.h"
#include "tests/support/setup_command.h"
#include "tests/support/test_keys.h"

namespace karvelt {
namespace {

constexpr char kStrace[] = "/usr/bin/strace";
constexpr char kSyscalls[] =
    "write,pwrite64,fsync,fdatasync,rename,renameat2,link,linkat,unlink,unlinkat,openat,fchmod,"
    "chmod";

struct KillPoint {
  std::string syscall;
  int invocation;  // counted per system call, as strace counts for when=
  std::string line;
};

// The call and the file it acts on, without the numbers that differ between
// runs (process ids in temporary names, descriptors): calls of one kind do the
// same step on the same file, such as the pages of one database write.
std::string kind_of(const std::string& line) {
  const std::size_t open = line.find('(');
  const std::string syscall = line.substr(0, open);
  // Calls relative to a directory descriptor name their file in the second argument.
  const bool at_call = syscall.ends_with("at") || syscall == "renameat2";
  std::size_t end = line.find(',', open);
  if (at_call && end != std::string::npos) end = line.find(',', end + 1);
  std::string kind = line.substr(0, end);
  std::erase_if(kind, [](char c) { return c >= '0' && c <= '9'; });
  return kind;
}

// The first and the last call of every kind, in trace order: the steps of a
// run, without repeating one step many times.
std::vector<KillPoint> first_and_last_of_each_kind(const std::vector<KillPoint>& points) {
  std::map<std::string, std::pair<std::size_t, std::size_t>> bounds;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto [it, added] = bounds.try_emplace(kind_of(points[i].line), i, i);
    if (!added) it->second.second = i;
  }
  std::vector<KillPoint> kept;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& [first, last] = bounds.at(kind_of(points[i].line));
    if (i == first || i == last) kept.push_back(points[i]);
  }
  return kept;
}

class SetupKillTest : public testing::SetupCommandTest {
 protected:
  void SetUp() override {
    SetupCommandTest::SetUp();
    // LeakSanitizer cannot work under ptrace and would fail every traced run.
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }

  // Leaves the node folder as a fresh one: the command and nothing else.
  void empty_node_folder() {
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
      if (entry.path() != binary()) std::filesystem::remove_all(entry.path());
    }
  }

  // Whether a traced call acts on the node folder: a path in it (strace -y
  // shows the path behind every descriptor) or a relative path.
  bool touches_node(std::string line) const {
    const std::string cwd = "AT_FDCWD<" + dir().string() + ">";
    for (std::size_t at; (at = line.find(cwd)) != std::string::npos;) line.erase(at, cwd.size());
    const std::size_t open = line.find('(');
    const bool relative = open != std::string::npos && line.size() > open + 2 &&
                          line[open + 1] == '"' && line[open + 2] != '/';
    return relative || line.find(dir().string() + "/") != std::string::npos ||
           line.find("<" + dir().string() + ">") != std::string::npos;
  }

  // Every call of an undisturbed first run that touches the node folder.
  std::vector<KillPoint> kill_points(const std::string& responder) {
    const std::filesystem::path trace =
        dir().parent_path() / (dir().filename().string() + ".trace");
    const testing::SetupRun run =
        run_setup(responder, {.wrapper = {kStrace, "-y", "-qq", "-o", trace.string(), "-e",
                                          std::string("trace=") + kSyscalls}});
    EXPECT_EQ(run.status, 0);
    std::vector<KillPoint> points;
    std::map<std::string, int> invocations;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      const std::string syscall = line.substr(0, line.find('('));
      const int invocation = ++invocations[syscall];
      if (touches_node(line)) points.push_back({syscall, invocation, line});
    }
    std::filesystem::remove(trace);
    return points;
  }

  // What a completed node must be, whatever an earlier run left.
  void expect_consistent_node() {
    EXPECT_EQ(store::query_one("PRAGMA integrity_check"), store::Value(std::string("ok")));
    EXPECT_EQ(store::query_one("SELECT COUNT(*) FROM configuration_int"),
              store::Value(std::int64_t{9}));
    const std::vector<testing::StoredPair> pairs = stored_pairs();
    ASSERT_EQ(pairs.size(), 1u);
    const crypto::PkeyPtr private_key = crypto::private_key_from_text(pairs[0].privkey);
    const crypto::PkeyPtr public_key = crypto::public_key_from_text(pairs[0].pubkey);
    EXPECT_EQ(crypto::public_key_text(private_key.get()),
              crypto::public_key_text(public_key.get()));
    EXPECT_EQ(testing::read_text("secret_key"), pairs[0].privkey);
    EXPECT_EQ(testing::read_text("public_key"), pairs[0].pubkey);
    EXPECT_EQ(testing::permissions("karvelt.db"), 0600u);
    EXPECT_EQ(testing::permissions("secret_key"), 0600u);
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
          << "left over: " << entry.path();
    }
  }
};

TEST_F(SetupKillTest, EveryKillLeavesANodeTheNextRunCompletes) {
  if (!std::filesystem::exists(kStrace)) GTEST_SKIP() << "strace is not installed";
  testing::LoopbackServer responder("HTTP/1.1 200 OK\r\n\r\nVOSTRIM_IP_RESPONDER:203.0.113.7\n");
  const testing::HexKeyFixture keys = testing::test_key_pair(2048);
  // Two first runs: one adopts key files (database creation, adoption, the
  // stored row, the address), one generates a pair (the key files, then the
  // row). The other steps are the same in both, so the generating run is
  // killed only while it writes its key files: each of its rounds pays for a
  // 4096-bit key generation.
  struct Scenario {
    std::string_view what;
    bool adopt;
  };
  for (const Scenario scenario : {Scenario{"adopting", true}, Scenario{"generating", false}}) {
    SCOPED_TRACE(scenario.what);
    const auto prepare = [&] {
      empty_node_folder();
      if (scenario.adopt) {
        testing::write_text("secret_key", keys.privkey);
        testing::write_text("public_key", keys.pubkey);
        ::chmod("secret_key", 0600);
      }
    };
    prepare();
    std::vector<KillPoint> traced = kill_points(responder.endpoint());
    if (!scenario.adopt) {
      // From the first key file up to the first touch of the database after
      // it: the writes of the rows that follow are those of the adopting run.
      const auto starts = [](const KillPoint& p) {
        return p.line.find(".public_key.tmp-") != std::string::npos;
      };
      const auto first = std::find_if(traced.begin(), traced.end(), starts);
      const auto database = std::find_if(first, traced.end(), [](const KillPoint& p) {
        return p.line.find("karvelt.db") != std::string::npos;
      });
      traced = std::vector<KillPoint>(first, database == traced.end() ? database : database + 1);
    }
    const std::vector<KillPoint> points = first_and_last_of_each_kind(traced);
    ASSERT_GT(points.size(), 8u);

    int killed = 0;
    std::map<std::string, int> per_syscall;
    for (const KillPoint& point : points) {
      SCOPED_TRACE(point.syscall + " #" + std::to_string(point.invocation) + ": " + point.line);
      prepare();
      const std::string inject =
          "inject=" + point.syscall + ":signal=KILL:when=" + std::to_string(point.invocation);
      int output = -1;
      const pid_t pid = start_setup(responder.endpoint(),
                                    {.wrapper = {kStrace, "-qq", "-o", "/dev/null", "-e",
                                                 std::string("trace=") + kSyscalls, "-e", inject}},
                                    &output);
      const testing::SetupRun first = finish_setup(pid, output);
      if (first.status != 0) {
        ++killed;
        ++per_syscall[point.syscall];
      }
      const testing::SetupRun next = run_setup(responder.endpoint());
      EXPECT_EQ(next.status, 0);
      expect_consistent_node();
      if (::testing::Test::HasFailure()) return;
    }
    std::string counts;
    for (const auto& [syscall, n] : per_syscall) counts += " " + syscall + "=" + std::to_string(n);
    std::cout << scenario.what << ": calls on the node " << traced.size() << ", kill points "
              << points.size() << ", killed " << killed << ", not reached "
              << points.size() - static_cast<std::size_t>(killed) << ";" << counts << std::endl;
    EXPECT_GT(killed, 0);
  }
}

}  // namespace
}  // namespace karvelt
