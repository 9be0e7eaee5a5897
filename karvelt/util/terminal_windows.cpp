#include <windows.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "karvelt/util/handle_windows_internal.h"
#include "karvelt/util/terminal.h"

namespace karvelt::util {

// The console's own buffers rather than the standard handles: a passphrase is typed by a person
// even when the command's input and output are redirected.
struct Terminal::Handles {
  UniqueHandle input;
  UniqueHandle output;
};

namespace {

constexpr DWORD kReadPiece = 256;

// Both buffers are opened for reading and writing: GetConsoleMode and SetConsoleMode need read
// access, FlushConsoleInputBuffer and WriteConsoleW write access.
HANDLE open_console(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

void write_text(HANDLE console, std::string_view text) {
  if (text.empty()) return;
  const int size = static_cast<int>(text.size());
  const int wide_size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (wide_size <= 0) return;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), wide_size);
  std::wstring_view left = wide;
  while (!left.empty()) {
    DWORD written = 0;
    if (!::WriteConsoleW(console, left.data(), static_cast<DWORD>(left.size()), &written,
                         nullptr) ||
        written == 0) {
      return;
    }
    left.remove_prefix(written);
  }
}

// Echo is turned back on however the read ends. Line input stays on (echo off needs it), so the
// console hands over whole lines and keeps its editing keys.
class EchoOff {
 public:
  explicit EchoOff(HANDLE input) : input_(input) {
    active_ = ::GetConsoleMode(input_, &saved_) != 0;
    if (!active_) return;
    // What was typed before the prompt is not taken for the answer.
    ::FlushConsoleInputBuffer(input_);
    const DWORD quiet = (saved_ | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) &
                        ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
    ::SetConsoleMode(input_, quiet);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (active_) ::SetConsoleMode(input_, saved_);
  }

 private:
  HANDLE input_;
  DWORD saved_ = 0;
  bool active_ = false;
};

// Overwrites typed text before its memory is given back, where the compiler cannot drop it.
template <typename Char>
void wipe(Char* text, std::size_t count) {
  ::SecureZeroMemory(text, count * sizeof(Char));
}

// The UTF-8 form of `wide`, cut to `limit` bytes without splitting a character. Built in a
// string reserved to its final size, so no reallocation leaves a copy behind.
std::string to_utf8(std::wstring_view wide, std::size_t limit) {
  std::string text;
  if (wide.empty()) return text;
  const int wide_size = static_cast<int>(wide.size());
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return text;
  text.resize(static_cast<std::size_t>(size));
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, text.data(), size, nullptr, nullptr);
  if (text.size() > limit) {
    std::size_t end = limit;
    // Back to the lead byte of the character the limit falls in.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    wipe(text.data() + end, text.size() - end);
    text.resize(end);
  }
  return text;
}

}  // namespace

bool stderr_is_terminal() {
  // GetConsoleMode succeeds on console handles only; _isatty would also take the null device.
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::optional<Terminal> Terminal::open() {
  auto handles = std::make_unique<Handles>();
  handles->input = owned_handle(open_console(L"CONIN$"));
  handles->output = owned_handle(open_console(L"CONOUT$"));
  DWORD mode = 0;
  if (!handles->input || !handles->output || ::GetConsoleMode(handles->input.get(), &mode) == 0) {
    return std::nullopt;
  }
  return Terminal(std::move(handles));
}

Terminal::Terminal(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
Terminal::Terminal(Terminal&& other) noexcept = default;
Terminal& Terminal::operator=(Terminal&& other) noexcept = default;
Terminal::~Terminal() = default;

std::string Terminal::read_hidden_line(std::string_view prompt, std::size_t limit) {
  // UTF-16 units: at most one per UTF-8 byte, so `limit` of them hold any line that fits.
  std::wstring wide;
  wide.reserve(limit);
  {
    const EchoOff quiet(handles_->input.get());
    write_text(handles_->output.get(), prompt);
    std::array<wchar_t, kReadPiece> piece{};
    // The whole line is taken even past the limit, so that its rest is not left for the next
    // question.
    bool line_ended = false;
    while (!line_ended) {
      DWORD read = 0;
      if (!::ReadConsoleW(handles_->input.get(), piece.data(), kReadPiece, &read, nullptr) ||
          read == 0) {
        break;
      }
      std::wstring_view got(piece.data(), read);
      if (const std::size_t end = got.find(L'\n'); end != std::wstring_view::npos) {
        got = got.substr(0, end);
        line_ended = true;
      }
      got = got.substr(0, std::min(got.size(), limit - wide.size()));
      wide.append(got);
    }
    wipe(piece.data(), piece.size());
  }
  write_text(handles_->output.get(), "\r\n");
  if (wide.ends_with(L'\r')) wide.pop_back();
  std::string line = to_utf8(wide, limit);
  wipe(wide.data(), wide.size());
  return line;
}

}  // namespace karvelt::util
