#include "karvelt/util/log.h"

#include <memory>
#include <mutex>
#include <utility>

namespace karvelt::util {
namespace {

struct InstalledSink {
  std::mutex mutex;
  std::shared_ptr<const LogSink> sink;
};

InstalledSink& installed() {
  // A function-local static: no order-of-initialisation trouble for hosts that
  // install their sink from a static constructor.
  static InstalledSink installed;
  return installed;
}

}  // namespace

void set_log_sink(LogSink sink) {
  std::shared_ptr<const LogSink> next;
  if (sink) next = std::make_shared<const LogSink>(std::move(sink));
  InstalledSink& current = installed();
  const std::lock_guard lock(current.mutex);
  current.sink.swap(next);
}

void log_line(LogLevel level, std::string_view line) {
  std::shared_ptr<const LogSink> sink;
  {
    InstalledSink& current = installed();
    const std::lock_guard lock(current.mutex);
    sink = current.sink;
  }
  // Called outside the lock: a sink may log or install another sink itself, and a slow one
  // holds up no other thread's lines.
  if (sink) (*sink)(level, line);
}

}  // namespace karvelt::util
