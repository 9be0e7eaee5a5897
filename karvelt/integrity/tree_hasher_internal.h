// The leaves of a hash tree, hashed on every core while the bytes stream by. Not installed: the
// library's readers and writers of item files use it.
#ifndef KARVELT_INTEGRITY_TREE_HASHER_INTERNAL_H_
#define KARVELT_INTEGRITY_TREE_HASHER_INTERNAL_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "karvelt/crypto/digest.h"
#include "karvelt/crypto/sha256_behind_internal.h"
#include "karvelt/util/bytes.h"

namespace karvelt::integrity::internal {

// Called on the caller's thread with each leaf hash in file order (its piece's index first).
using LeafSink = std::function<void(std::uint64_t, const crypto::Sha256Digest&)>;

// Splits the bytes handed over into kPieceBytes pieces and hashes them on helper threads, one per
// usable core, while the caller reads, ciphers or writes the next bytes. The contract of
// crypto::internal::Sha256Behind: update(piece) returns at once unless `behind` of the pieces
// handed over still wait for their hashes; the caller keeps a piece unchanged until `behind`
// more have been handed over (or wait() or finish() returned). update_copy() copies first, for
// a source that reuses its buffer. A piece that spans two updates is gathered in a buffer of the
// hasher's own. Where no thread can be started (or the seam below asks for none), every piece is
// hashed on the caller's thread as it is handed over.
//
// `sink` sees the leaves from inside update(), wait() and finish(); an exception it throws, and
// one of a hash on a helper, passes on from that call and every later one. The helpers are
// joined by the destructor, on every path: nothing runs once it has returned.
class TreeHasher {
 public:
  explicit TreeHasher(LeafSink sink, std::size_t behind = crypto::internal::kFilePiecesBehind);
  TreeHasher(const TreeHasher&) = delete;
  TreeHasher& operator=(const TreeHasher&) = delete;
  ~TreeHasher();

  void update(std::span<const std::uint8_t> piece);
  void update_copy(std::span<const std::uint8_t> piece);
  // Returns once every leaf of a whole piece handed over went to the sink.
  void wait();
  // Hashes the last piece (shorter than kPieceBytes, or the empty piece of an empty file), waits
  // for every leaf and joins the helpers. No update() after it.
  void finish();
  // The bytes handed over so far.
  std::uint64_t length() const { return length_; }

 private:
  struct Job {
    std::span<const std::uint8_t> bytes;  // whole pieces, but for the last job of a file
    Bytes owned;                          // what `bytes` points into, unless it is the caller's
    bool borrowed = false;
    std::uint64_t update = 0;  // the update() whose caller's bytes a borrowed job reads
    std::uint64_t first_leaf = 0;
    std::size_t claimed = 0;  // leaves handed to helpers
    std::size_t done = 0;
    std::vector<crypto::Sha256Digest> leaves;
  };

  void take(std::span<const std::uint8_t> piece, bool copy);
  // Returns once no job still reads the bytes of an update() that `behind` later ones followed:
  // the caller may refill those. The count is of update() calls, not of jobs: an update that
  // only adds to a gathered piece borrows nothing but still counts for the caller.
  void release_borrowed();
  // Queues `bytes` (copied when `copy`) for the helpers, or hashes it in line.
  void push(std::span<const std::uint8_t> bytes, bool copy);
  void start_helpers();
  // Hands leaves from `first` on to the sink; a failure stays for every later call.
  void deliver(std::uint64_t first, const std::vector<crypto::Sha256Digest>& leaves);
  // With the mutex held, waits until `ready`; hands the leaves of the finished jobs at the front
  // to the sink (without the mutex) on the way.
  void wait_until(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready);
  void run();
  void throw_failure();
  void stop();

  LeafSink sink_;
  std::size_t behind_;
  std::uint64_t length_ = 0;
  std::uint64_t next_leaf_ = 0;
  Bytes gathered_;        // the start of a piece whose rest has not come yet
  bool in_line_ = false;  // no helper could be started, or none was asked for
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable work_;      // helpers wait for leaves to claim
  std::condition_variable finished_;  // the caller waits for a job to finish
  std::deque<Job> jobs_;              // in file order; the front ones may be done
  std::uint64_t updates_ = 0;
  std::size_t owned_pending_ = 0;  // bytes
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> helpers_;
};

// How many helper threads a TreeHasher starts: nullopt (the default) gives one per usable core,
// 0 hashes on the caller's thread alone, as where no thread can be had. For tests and benchmarks.
void set_tree_helpers_for_testing(std::optional<unsigned> helpers);

}  // namespace karvelt::integrity::internal

#endif  // KARVELT_INTEGRITY_TREE_HASHER_INTERNAL_H_
