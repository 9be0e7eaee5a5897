// The process calls of util/process_internal.h on Windows.
#include <windows.h>

#include <string>
#include <vector>

#include "karvelt/util/executable_path.h"
#include "karvelt/util/handle_windows_internal.h"
#include "karvelt/util/process_internal.h"
#include "karvelt/util/windows_error_internal.h"

namespace karvelt::util {

int current_process_id() { return static_cast<int>(GetCurrentProcessId()); }

bool process_runs(int pid) {
  if (pid <= 0) return false;
  const UniqueHandle process = owned_handle(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  // A process of another user may not be opened: it exists all the same.
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::filesystem::path executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw_windows_error("cannot find the executable", {}, GetLastError());
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace karvelt::util
