// Test support for whole-command tests over several node folders: a fresh folder of node
// folders per test, nodes made in this process, and runs of the built command (the including test
// target defines KARVELT_CLI_BINARY), each in its own process from that folder.
#ifndef KARVELT_TESTS_SUPPORT_NODE_GRID_H_
#define KARVELT_TESTS_SUPPORT_NODE_GRID_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "karvelt/store/configuration.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/console.h"
#include "tests/support/command_run.h"
#include "tests/support/node_dir.h"
#include "tests/support/test_keys.h"

namespace karvelt::testing {

class NodeGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    base_ =
        std::filesystem::path(::testing::TempDir()) / ("karvelt-grid-" + std::to_string(random()));
    ASSERT_TRUE(std::filesystem::create_directory(base_));
    previous_cwd_ = std::filesystem::current_path();
    util::set_console(&console_);
  }

  void TearDown() override {
    util::set_console(nullptr);
    store::set_module_path({});
    std::filesystem::current_path(previous_cwd_);
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  std::filesystem::path node(int number) const { return base_ / ("node" + std::to_string(number)); }

  // Makes this test process work on the node of `folder`, as the command does.
  static void enter(const std::filesystem::path& folder) {
    store::set_module_path(folder);
    std::filesystem::current_path(folder);
  }

  // A node with its own key pair and address 127.0.0.1:<46000 + number>.
  void make_node(int number, const HexKeyFixture& keys) {
    std::filesystem::create_directory(node(number));
    std::filesystem::permissions(node(number), std::filesystem::perms::owner_all);
    enter(node(number));
    store::create_software_database();
    store::set_rsa_hex_keys(keys.privkey, keys.pubkey);
    write_text(node(number) / "secret_key", keys.privkey);
    std::filesystem::permissions(
        node(number) / "secret_key",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    write_text(node(number) / "public_key", keys.pubkey);
    store::set_configuration_value("ip", std::string("127.0.0.1"));
    store::set_configuration_value("port", std::int64_t{46000 + number});
  }

  // `input`: a file to take standard input from.
  CommandRun karvelt(int number, std::vector<std::string> args,
                     const std::filesystem::path& input = {}) const {
    args.insert(args.begin(), {"--node", node(number).string()});
    const pid_t pid = start(args, input);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return finish(status);
  }

  // `run` tells apart the output files of runs that overlap.
  pid_t start(const std::vector<std::string>& args, const std::filesystem::path& input = {},
              const std::string& run = {}) const {
    std::vector<std::string> texts = {KARVELT_CLI_BINARY};
    texts.insert(texts.end(), args.begin(), args.end());
    const std::filesystem::path out = base_ / ("out" + run);
    const std::filesystem::path err = base_ / ("err" + run);
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (std::string& text : texts) argv.push_back(text.data());
      argv.push_back(nullptr);
      if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr) ||
          (!input.empty() && !std::freopen(input.c_str(), "r", stdin)) ||
          ::chdir(base_.c_str()) != 0) {
        ::_exit(127);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  CommandRun finish(int status, const std::string& run = {}) const {
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(base_ / ("out" + run)),
            read_text(base_ / ("err" + run))};
  }

  std::ostringstream console_;
  std::filesystem::path base_;
  std::filesystem::path previous_cwd_;
};

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_SUPPORT_NODE_GRID_H_
