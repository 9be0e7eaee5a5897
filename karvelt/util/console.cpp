/*
 * Holds one process-wide stream pointer, looked up again on every write, so a redirection takes
 * effect from the next line on.
 */
#include "karvelt/util/console.h"

#include <iostream>
#include <string>

namespace karvelt::util {
namespace {

// Null selects std::cout.
std::ostream* g_console = nullptr;

}  // namespace

std::ostream& console() { return g_console != nullptr ? *g_console : std::cout; }

void set_console(std::ostream* stream) { g_console = stream; }

void print_line(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  console().write(whole.data(), static_cast<std::streamsize>(whole.size()));
  console().flush();
}

}  // namespace karvelt::util
