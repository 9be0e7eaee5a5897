#include "karvelt/util/log.h"

#include <utility>

namespace karvelt::util {
namespace {

LogSink& installed_sink() {
  // A function-local static: no order-of-initialisation trouble for hosts that
  // install their sink from a static constructor.
  static LogSink sink;
  return sink;
}

}  // namespace

void set_log_sink(LogSink sink) { installed_sink() = std::move(sink); }

void log_line(LogLevel level, std::string_view line) {
  const LogSink& sink = installed_sink();
  if (sink) sink(level, line);
}

}  // namespace karvelt::util
