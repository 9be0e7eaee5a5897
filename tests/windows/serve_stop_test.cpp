// `karvelt serve` on Windows stops on Ctrl+C at its console as on SIGINT elsewhere: it stops
// accepting, says how many conversations it cut and exits 0 within a few seconds.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "karvelt/store/database_query_keys.h"
#include "karvelt/util/executable_path.h"
#include "karvelt/util/utf8.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/test_keys.h"

namespace karvelt {
namespace {

// A handle closed when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
  }
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// Reads `from` until `text` came or the pipe ended; all that was read.
std::string read_until(HANDLE from, const std::string& text) {
  std::string output;
  char piece[512];
  DWORD got = 0;
  while (output.find(text) == std::string::npos &&
         ::ReadFile(from, piece, sizeof(piece), &got, nullptr) && got > 0) {
    output.append(piece, got);
  }
  return output;
}

class ServeStopTest : public testing::FreshNodeDatabaseTest {};

TEST_F(ServeStopTest, CtrlCOnItsConsoleStopsTheListenerWithExitZero) {
  const testing::HexKeyFixture key = testing::test_key_pair(2048);
  store::set_rsa_hex_keys(key.privkey, key.pubkey);

  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end;
  Handle write_end;
  ASSERT_TRUE(::CreatePipe(read_end.out(), write_end.out(), &inherited, 0));
  ASSERT_TRUE(::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end.get();
  startup.hStdError = write_end.get();
  // The command's path as this test's build tree places it beside this test: a path of the
  // build machine would not name it on the system the test runs on.
  const std::filesystem::path cli =
      (util::executable_path().parent_path() / util::path_from_utf8(KARVELT_CLI_FROM_TEST))
          .lexically_normal();
  std::wstring command =
      L"\"" + cli.wstring() + L"\" --node \"" + dir().wstring() + L"\" serve --listen 127.0.0.1:0";
  PROCESS_INFORMATION process{};
  // A console of its own, which this test then joins to press Ctrl+C there: a console event
  // reaches every process of one console, and a test run with its output to a pipe may have
  // none that takes one.
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                               nullptr, nullptr, &startup, &process));
  const Handle child(process.hProcess);
  const Handle thread(process.hThread);
  // A listener that did not stop would outlive a failed test.
  const struct Ender {
    HANDLE process;
    ~Ender() { ::TerminateProcess(process, 1); }
  } ender{child.get()};
  // Only the listener holds the pipe's writing end now: its exit ends the pipe.
  write_end.reset();

  std::string output = read_until(read_end.get(), "Listening on 127.0.0.1:");
  ASSERT_NE(output.find("Listening on 127.0.0.1:"), std::string::npos) << output;
  const auto start = std::chrono::steady_clock::now();
  ::FreeConsole();
  ASSERT_TRUE(::AttachConsole(process.dwProcessId)) << ::GetLastError();
  // Ctrl+C there stops the listener, not this test.
  ASSERT_TRUE(::SetConsoleCtrlHandler(nullptr, TRUE));
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
  ASSERT_EQ(::WaitForSingleObject(child.get(), 10000), WAIT_OBJECT_0) << output;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  DWORD status = 1;
  ASSERT_TRUE(::GetExitCodeProcess(child.get(), &status));
  EXPECT_EQ(status, 0U);
  output += read_until(read_end.get(), "Stopped, 0 conversations cut\n");
  EXPECT_NE(output.find("Stopped, 0 conversations cut\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace karvelt
