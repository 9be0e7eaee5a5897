// run_program on Windows: CreateProcessW with this process's standard handles, then a wait for
// the child's end.
#include <windows.h>

#include <iostream>
#include <string>

#include "karvelt/util/command_line_windows_internal.h"
#include "karvelt/util/handle_windows_internal.h"
#include "karvelt/util/run_program_internal.h"
#include "karvelt/util/utf8.h"
#include "karvelt/util/windows_error_internal.h"

namespace karvelt::util {
namespace {

// Windows hands a child one command-line string rather than an argument array, so the program and
// each argument are quoted on their own and joined by spaces, the program first as the child's
// argv[0]. run_program builds that string before starting the child, then blocks until it ends;
// failures leave as exceptions through throw_start_error.
std::wstring command_line(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments) {
  std::wstring line = quoted_argument(program.wstring());
  for (const std::string& argument : arguments) {
    line += L' ';
    line += quoted_argument(path_from_utf8(argument).wstring());
  }
  return line;
}

[[noreturn]] void throw_start_error(const std::filesystem::path& program, DWORD error) {
  throw_windows_error("cannot start the program", program, error);
}

}  // namespace

int run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& directory) {
  std::wstring line = command_line(program, arguments);
  const std::wstring folder = directory.wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag CreateProcessW ignores the three handles set below.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  // What this process printed comes before the child's lines.
  std::cout.flush();
  // CreateProcessW may write into the command line, hence the mutable line.data(). TRUE lets the
  // child inherit handles, which passing standard handles requires; the null environment gives it
  // this process's own.
  if (!CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      folder.c_str(), &startup, &started)) {
    throw_start_error(program, GetLastError());
  }
  // Both handles belong to the caller, so the thread's is owned too, though only to be closed.
  const UniqueHandle process = owned_handle(started.hProcess);
  const UniqueHandle thread = owned_handle(started.hThread);
  DWORD status = 0;
  // The wait comes first: a process still running would report STILL_ACTIVE (259) as its exit
  // code.
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.get(), &status)) {
    throw_start_error(program, GetLastError());
  }
  // Codes above INT_MAX turn negative: 0xC0000005 returns -1073741819.
  return static_cast<int>(status);
}

}  // namespace karvelt::util
