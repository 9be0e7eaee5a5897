// Child processes of util/child_process.h on Windows: CreateProcessW of the running executable
// with two anonymous pipes as its standard input and output.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "karvelt/util/child_process.h"
#include "karvelt/util/command_line_windows_internal.h"
#include "karvelt/util/executable_path.h"
#include "karvelt/util/handle_windows_internal.h"
#include "karvelt/util/windows_error_internal.h"

namespace karvelt::util {
namespace {

[[noreturn]] void fail(const char* what) { throw_windows_error(what, {}, GetLastError()); }

// Closes a handle a member held, through the one owner of handles.
void close_handle(void*& handle) { owned_handle(std::exchange(handle, nullptr)); }

// The two ends of one anonymous pipe.
struct Pipe {
  UniqueHandle read_end;
  UniqueHandle write_end;
};

// As large as a Linux pipe's, instead of the system's few KiB: a conversation may write a window
// of messages before it reads the other side's, and neither side may then wait on a full pipe.
constexpr DWORD kPipeBytes = 64 * 1024;

// A pipe whose ends are not inherited, but for `inherited_end` (0 the reading end, 1 the
// writing end), which the child receives.
Pipe make_pipe(int inherited_end) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &attributes, kPipeBytes)) fail("CreatePipe");
  Pipe pipe{owned_handle(read_end), owned_handle(write_end)};
  HANDLE ours = inherited_end == 0 ? write_end : read_end;
  if (!SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0)) fail("SetHandleInformation");
  return pipe;
}

}  // namespace

ChildProcess ChildProcess::start_self(const std::vector<std::filesystem::path>& args) {
  const std::wstring program = executable_path().wstring();
  std::wstring command_line = quoted_argument(program);
  for (const std::filesystem::path& arg : args)
    command_line += L" " + quoted_argument(arg.wstring());
  Pipe in = make_pipe(0);
  Pipe out = make_pipe(1);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.read_end.get();
  startup.hStdOutput = out.write_end.get();
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &info)) {
    fail("CreateProcessW");
  }
  owned_handle(info.hThread);
  ChildProcess child;
  child.process_ = info.hProcess;
  child.input_ = in.write_end.release();
  child.output_ = out.read_end.release();
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)),
      input_(std::exchange(other.input_, nullptr)),
      output_(std::exchange(other.output_, nullptr)),
      waited_(std::exchange(other.waited_, true)) {}

ChildProcess::~ChildProcess() {
  if (!waited_) wait(std::chrono::milliseconds(0));
  close_pipes();
  close_handle(process_);
}

void ChildProcess::close_pipes() {
  close_handle(input_);
  close_handle(output_);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  waited_ = true;
  close_pipes();
  if (process_ == nullptr) return std::nullopt;
  const auto wait_ms = static_cast<DWORD>(std::clamp<std::int64_t>(limit.count(), 0, INFINITE - 1));
  if (WaitForSingleObject(process_, wait_ms) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    return std::nullopt;
  }
  DWORD status = 0;
  if (!GetExitCodeProcess(process_, &status)) return std::nullopt;
  return static_cast<int>(status);
}

}  // namespace karvelt::util
