#include "karvelt/util/write_behind_internal.h"

namespace karvelt::util {

WriteBehind::WriteBehind(ByteSink& out, std::size_t behind, bool threaded)
    : out_(out),
      in_line_(!threaded),
      helper_([this](std::span<const std::uint8_t> piece) { out_.append(piece); }, behind) {}

void WriteBehind::append(std::span<const std::uint8_t> bytes) {
  if (!behind(bytes.empty())) {
    if (failure_) std::rethrow_exception(failure_);
    if (bytes.empty()) return;
    try {
      out_.append(bytes);
    } catch (...) {
      failure_ = std::current_exception();
      throw;
    }
    return;
  }
  // An empty piece is queued like any other once the helper runs: the caller counts it among
  // the `behind` after which a buffer is free again.
  helper_.push(bytes);
}

void WriteBehind::finish() {
  if (failure_) std::rethrow_exception(failure_);
  helper_.wait();
  helper_.stop();
  out_.finish();
}

bool WriteBehind::behind(bool empty) {
  if (in_line_) return false;
  // No thread to be had: the caller writes.
  if (!helper_.running() && !empty && ++pieces_ > 1) in_line_ = !helper_.start();
  return helper_.running();
}

}  // namespace karvelt::util
