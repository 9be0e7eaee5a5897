// Test fixture for the setup command end to end: the built binary, copied into
// a fresh node directory (so its module directory is its working directory),
// run as a child process against a responder on 127.0.0.1.
#ifndef KARVELT_TESTS_SUPPORT_SETUP_COMMAND_H_
#define KARVELT_TESTS_SUPPORT_SETUP_COMMAND_H_

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/node_dir.h"

namespace karvelt::testing {

using Lines = std::vector<std::string>;

struct SetupOptions {
  std::vector<std::string> args{};
  mode_t umask = 022;
  // Runs the command as this user (and its group) when set; needs root.
  std::optional<uid_t> uid{};
  gid_t gid = 0;
  // A program (absolute path) and its arguments that run the command, such as strace.
  std::vector<std::string> wrapper{};
};

struct SetupRun {
  int status = -1;  // the exit status, -1 when ended by a signal
  int signal = 0;   // the signal that ended it, 0 when it exited
  Lines lines;
};

// The stored texts of one rsa row.
struct StoredPair {
  std::string privkey;
  std::string pubkey;
  bool operator==(const StoredPair&) const = default;
};

class SetupCommandTest : public NodeDirTest {
 protected:
  void SetUp() override;

  std::filesystem::path binary() const { return dir() / "karvelt-setup"; }

  // Starts the copied command in dir() with KARVELT_IP_RESPONDER set to
  // `responder`; its standard output goes to the returned pipe end.
  pid_t start_setup(const std::string& responder, const SetupOptions& options, int* output);
  // Collects what start_setup started.
  SetupRun finish_setup(pid_t pid, int output);
  SetupRun run_setup(const std::string& responder, const SetupOptions& options = {});

  // The value of the first ip row, nullopt when there is none.
  static std::optional<std::string> ip_setting();
  // Every rsa row, in id order.
  static std::vector<StoredPair> stored_pairs();
};

// The permission bits of `file` (following links).
unsigned permissions(const std::filesystem::path& file);

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_SUPPORT_SETUP_COMMAND_H_
