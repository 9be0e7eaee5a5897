#include "karvelt/util/fatal.h"

#include <atomic>
#include <cstdlib>

#include "karvelt/util/console.h"

namespace karvelt::util {
namespace {

// Atomic so that a stop on another thread reads either handler, never a torn pointer.
std::atomic<FatalHandler> g_handler{nullptr};

}  // namespace

void set_fatal_handler(FatalHandler handler) { g_handler.store(handler); }

void fatal_stop(int status, std::string_view line) {
  print_line(line);
  if (const FatalHandler handler = g_handler.load(); handler != nullptr) handler(status);
  // A handler that returns would let the caller go on past a condition it
  // cannot handle; end the process as the default would.
  std::exit(status);
}

}  // namespace karvelt::util
