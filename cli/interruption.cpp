#include "cli/interruption.h"

#include <exception>

#include "karvelt/util/stop_request.h"

namespace karvelt::cli {

void check_interruption() {
  // The text is set where the command knows what it left.
  if (util::stop_requested()) throw Interrupted("");
}

int run_interruptible(const std::function<int()>& work, const std::function<std::string()>& left) {
  util::catch_stop_requests(util::RepeatedStop::kEndsProcess);
  try {
    return work();
  } catch (const std::exception&) {
    if (util::stop_requested()) throw Interrupted(left());
    throw;
  }
}

}  // namespace karvelt::cli
