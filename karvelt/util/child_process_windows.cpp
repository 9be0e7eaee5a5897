// Child processes of util/child_process_internal.h on Windows: CreateProcessW of the running
// executable with two anonymous pipes as its standard input and output.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "karvelt/util/child_process_internal.h"
#include "karvelt/util/command_line_windows_internal.h"
#include "karvelt/util/handle_windows_internal.h"
#include "karvelt/util/windows_error_internal.h"

namespace karvelt::util {

struct ChildProcess::Handles {
  UniqueHandle process;
  UniqueHandle input;
  UniqueHandle output;
};

namespace {

[[noreturn]] void fail(const char* what) { throw_windows_error(what, {}, GetLastError()); }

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

ChildProcess ChildProcess::start(const std::filesystem::path& executable,
                                 const std::vector<std::filesystem::path>& args) {
  const std::wstring program = executable.wstring();
  std::wstring command_line = quoted_argument(program);
  for (const std::filesystem::path& arg : args)
    command_line += L" " + quoted_argument(arg.wstring());
  Pipe in = make_pipe(0);
  Pipe out = make_pipe(1);
  // Allocated before the child starts: once it runs, nothing can fail before it has its owner.
  auto handles = std::make_unique<Handles>();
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
  // Its main thread's handle is not needed: closed at once.
  owned_handle(info.hThread);
  handles->process = owned_handle(info.hProcess);
  handles->input = std::move(in.write_end);
  handles->output = std::move(out.read_end);
  return ChildProcess(std::move(handles));
}

ChildProcess::ChildProcess(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : handles_(std::move(other.handles_)), waited_(std::exchange(other.waited_, true)) {}

ChildProcess::~ChildProcess() {
  if (!waited_) wait(std::chrono::milliseconds(0));
}

PipeHandle ChildProcess::input() const { return handles_->input.get(); }
PipeHandle ChildProcess::output() const { return handles_->output.get(); }

void ChildProcess::close_input() { handles_->input.reset(); }

void ChildProcess::close_pipes() {
  handles_->input.reset();
  handles_->output.reset();
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  waited_ = true;
  if (!handles_) return std::nullopt;
  close_pipes();
  const HANDLE process = handles_->process.get();
  const auto wait_ms = static_cast<DWORD>(std::clamp<std::int64_t>(limit.count(), 0, INFINITE - 1));
  if (WaitForSingleObject(process, wait_ms) == WAIT_TIMEOUT) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    return std::nullopt;
  }
  DWORD status = 0;
  if (!GetExitCodeProcess(process, &status)) return std::nullopt;
  return static_cast<int>(status);
}

}  // namespace karvelt::util
