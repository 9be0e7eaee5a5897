// The process calls of util/process_internal.h on Windows.
#include <windows.h>

#include <string>
#include <system_error>
#include <vector>

#include "util/process_internal.h"

namespace karvelt::util {

int current_process_id() { return static_cast<int>(GetCurrentProcessId()); }

bool process_runs(int pid) {
  if (pid <= 0) return false;
  HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // A process of another user may not be opened: it exists all the same.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

std::filesystem::path executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace karvelt::util
