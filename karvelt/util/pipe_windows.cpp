// Pipe streams of util/pipe.h on Windows.
#include <windows.h>

#include <string>

#include "karvelt/util/pipe.h"

namespace karvelt::util {
namespace {

constexpr DWORD kPieceSize = DWORD{64} << 10;

[[noreturn]] void fail(const char* what) {
  const DWORD error = GetLastError();
  throw PipeError(std::string("pipe ") + what + " failed: Windows error " + std::to_string(error));
}

}  // namespace

PipeSource::PipeSource(PipeHandle handle) : handle_(handle), buffer_(kPieceSize) {}

std::span<const std::uint8_t> PipeSource::next() {
  if (ended_) return {};
  DWORD n = 0;
  if (!ReadFile(static_cast<HANDLE>(handle_), buffer_.data(), kPieceSize, &n, nullptr)) {
    // The writing end closed: the end of the stream, as a read of 0 bytes is on POSIX.
    if (GetLastError() != ERROR_BROKEN_PIPE) fail("read");
    n = 0;
  }
  if (n == 0) {
    ended_ = true;
    return {};
  }
  return {buffer_.data(), static_cast<std::size_t>(n)};
}

void PipeSink::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD piece = bytes.size() < kPieceSize ? static_cast<DWORD>(bytes.size()) : kPieceSize;
    DWORD n = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), piece, &n, nullptr)) fail("write");
    bytes = bytes.subspan(n);
  }
}

PipeHandle standard_input_handle() { return GetStdHandle(STD_INPUT_HANDLE); }

PipeHandle standard_output_handle() { return GetStdHandle(STD_OUTPUT_HANDLE); }

}  // namespace karvelt::util
