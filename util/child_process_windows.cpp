// Child processes of util/child_process.h on Windows: CreateProcessW of the running executable
// with two anonymous pipes as its standard input and output.
#include <windows.h>

#include <string>
#include <system_error>
#include <utility>

#include "util/child_process.h"
#include "util/process_internal.h"

namespace karvelt::util {
namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// Null stands for a handle that was never opened or has been handed on, so cleanup can run without
// checks.
void close_quietly(HANDLE handle) {
  if (handle != nullptr) CloseHandle(handle);
}

// One argument quoted as the C runtime splits a command line: backslashes are literal except
// before a quote, where each is doubled, and the quote is escaped.
std::wstring quoted(const std::wstring& arg) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // For a\"b the single backslash becomes 1 * 2 + 1 = 3: two stand for the literal one and the
    // third escapes the quote.
    if (c == L'"') backslashes = backslashes * 2 + 1;
    text.append(backslashes, L'\\');
    backslashes = 0;
    text.push_back(c);
  }
  text.append(backslashes * 2, L'\\');
  text.push_back(L'"');
  return text;
}

// A pipe whose ends are not inherited, but for `inherited_end` (0 the reading end, 1 the
// writing end), which the child receives.
void make_pipe(HANDLE& read_end, HANDLE& write_end, int inherited_end) {
  // TRUE makes both ends inheritable at first; the parent's end is then taken out below.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  if (!CreatePipe(&read_end, &write_end, &attributes, 0)) fail("CreatePipe");
  // If the child inherited the parent's end of its own input, that pipe would stay open and the
  // child would never see end of file.
  HANDLE ours = inherited_end == 0 ? write_end : read_end;
  if (!SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0)) {
    close_quietly(read_end);
    close_quietly(write_end);
    fail("SetHandleInformation");
  }
}

}  // namespace

// Builds both pipes, starts the program with the child's ends as its standard streams, and hands
// the parent's ends and the process handle to the returned object. Each failure path closes the
// pipes made so far before throwing.
ChildProcess ChildProcess::start_self(const std::vector<std::filesystem::path>& args) {
  const std::wstring program = executable_path().wstring();
  std::wstring command_line = quoted(program);
  for (const std::filesystem::path& arg : args) command_line += L" " + quoted(arg.wstring());
  HANDLE in_read = nullptr;
  HANDLE in_write = nullptr;
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  make_pipe(in_read, in_write, 0);
  try {
    make_pipe(out_read, out_write, 1);
  } catch (...) {
    close_quietly(in_read);
    close_quietly(in_write);
    throw;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  // CreateProcessW may write to the command line, hence the mutable buffer. Handle inheritance
  // must be on for the pipe ends to reach the child.
  const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &startup, &info);
  // Saved before the handles are closed, since those calls may change the last error.
  const DWORD error = GetLastError();
  // The parent drops its copies of the child's ends; while it held the writing end, reading the
  // output would never reach end of file.
  close_quietly(in_read);
  close_quietly(out_write);
  if (!started) {
    close_quietly(in_write);
    close_quietly(out_read);
    throw std::system_error(static_cast<int>(error), std::system_category(), "CreateProcessW");
  }
  CloseHandle(info.hThread);
  ChildProcess child;
  child.process_ = info.hProcess;
  child.input_ = in_write;
  child.output_ = out_read;
  return child;
}

// The source is left with null handles and marked as waited for, so its destructor neither blocks
// nor closes anything.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)),
      input_(std::exchange(other.input_, nullptr)),
      output_(std::exchange(other.output_, nullptr)),
      waited_(std::exchange(other.waited_, true)) {}

// Blocks until the child exits if nobody has waited yet.
ChildProcess::~ChildProcess() {
  if (!waited_) wait();
  close_pipes();
  close_quietly(std::exchange(process_, nullptr));
}

void ChildProcess::close_pipes() {
  close_quietly(std::exchange(input_, nullptr));
  close_quietly(std::exchange(output_, nullptr));
}

// The pipes are closed first: a child reading its input then sees the end of it, and one blocked
// on a full output pipe is released. Output not read before this call is lost. The process handle
// stays open, so a later call can return the status again.
std::optional<int> ChildProcess::wait() {
  waited_ = true;
  close_pipes();
  if (process_ == nullptr) return std::nullopt;
  if (WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0) return std::nullopt;
  DWORD status = 0;
  if (!GetExitCodeProcess(process_, &status)) return std::nullopt;
  return static_cast<int>(status);
}

}  // namespace karvelt::util
