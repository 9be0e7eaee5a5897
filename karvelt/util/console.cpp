#include "karvelt/util/console.h"

#include <atomic>
#include <iostream>
#include <string>

namespace karvelt::util {
namespace {

// Atomic so that a call on another thread reads either stream, never a torn pointer.
std::atomic<std::ostream*> g_console{nullptr};

}  // namespace

std::ostream& console() {
  std::ostream* const stream = g_console.load();
  return stream != nullptr ? *stream : std::cout;
}

void set_console(std::ostream* stream) { g_console.store(stream); }

void print_line(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  // One stream for the write and its flush, even when the console is pointed elsewhere between.
  std::ostream& out = console();
  out.write(whole.data(), static_cast<std::streamsize>(whole.size()));
  out.flush();
}

}  // namespace karvelt::util
