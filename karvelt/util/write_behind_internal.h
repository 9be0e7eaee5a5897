// A filter that hands its bytes to the sink behind on a helper thread. Not installed: the
// library's writers of large files use it.
#ifndef KARVELT_UTIL_WRITE_BEHIND_INTERNAL_H_
#define KARVELT_UTIL_WRITE_BEHIND_INTERNAL_H_

#include <cstdint>
#include <exception>
#include <span>

#include "karvelt/util/byte_sink.h"
#include "karvelt/util/work_behind_internal.h"

namespace karvelt::util {

// Writing a piece to a file costs about as much as reading and ciphering it, so the writes run
// beside them: append(piece) hands `piece` to a helper thread, which appends it to `out`, and
// returns at once unless `behind` pieces are still waiting; then it waits for the oldest. The
// caller keeps a piece unchanged until `behind` more pieces have been appended (or finish()
// returned), the contract of crypto::internal::Sha256Behind: with `behind` + 1 buffers used in
// turn, a buffer is free again when it comes round. `out` sees the pieces in order, and only
// from one thread at a time.
//
// finish() waits for every piece, then finishes `out` on the caller's thread (a file sink's
// commit runs there). The helper starts with the second piece, so data of one piece is written
// where it is made; where no thread can be started, or `threaded` is false, each piece is
// appended on the caller's thread. An exception of `out` passes on from the append() or
// finish() that meets it, and from every call after. The destructor drops the pieces still
// waiting and joins the helper: `out` is not touched once it has returned.
class WriteBehind final : public ByteSink {
 public:
  WriteBehind(ByteSink& out, std::size_t behind, bool threaded = true);
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  void append(std::span<const std::uint8_t> bytes) override;
  void finish() override;

 private:
  // Starts the helper once a second piece that is not `empty` comes; false while pieces are
  // written in line.
  bool behind(bool empty);

  ByteSink& out_;
  bool in_line_;
  std::uint64_t pieces_ = 0;    // pieces with bytes, until the helper starts
  std::exception_ptr failure_;  // of `out` while pieces were written in line
  // Last, so that it is joined first: its helper appends to out_.
  WorkBehind helper_;
};

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_WRITE_BEHIND_INTERNAL_H_
