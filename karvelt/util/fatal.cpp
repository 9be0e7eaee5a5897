#include "karvelt/util/fatal.h"

#include <cstdlib>

#include "karvelt/util/console.h"

namespace karvelt::util {
namespace {

FatalHandler g_handler = nullptr;

}  // namespace

void set_fatal_handler(FatalHandler handler) { g_handler = handler; }

void fatal_stop(int status, std::string_view line) {
  print_line(line);
  if (g_handler != nullptr) g_handler(status);
  // A handler that returns would let the caller go on past a condition it
  // cannot handle; end the process as the default would.
  std::exit(status);
}

}  // namespace karvelt::util
