#include <algorithm>
#include <array>
#include <atomic>
#include <system_error>
#include <utility>

#include "karvelt/integrity/hash_tree.h"
#include "karvelt/integrity/tree_hasher_internal.h"
#include "karvelt/util/cores_internal.h"

namespace karvelt::integrity::internal {
namespace {

// update_copy's jobs: as large as the pieces of the readers, so that a copy costs one job each.
constexpr std::size_t kCopyJob = std::size_t{1} << 20;

// Leaves a helper takes at a time: 256 KiB of hashing (about 0.1 ms) for each time it takes the
// mutex, so that a piece of 1 MiB wakes four helpers, not one per core: on a machine of many
// cores every wake-up costs more than it hashes once the hashes keep up with the disk.
constexpr std::size_t kLeavesPerClaim = 16;

// -1: one helper per usable core.
std::atomic<int> g_helpers{-1};

unsigned helper_count() {
  const int helpers = g_helpers.load();
  return helpers < 0 ? util::usable_cores() : static_cast<unsigned>(helpers);
}

std::size_t leaves_in(std::size_t bytes) { return bytes == 0 ? 1 : (bytes - 1) / kPieceBytes + 1; }

std::span<const std::uint8_t> piece_of(std::span<const std::uint8_t> bytes, std::size_t leaf) {
  const std::size_t at = leaf * kPieceBytes;
  return bytes.subspan(at, std::min(kPieceBytes, bytes.size() - at));
}

}  // namespace

void set_tree_helpers_for_testing(std::optional<unsigned> helpers) {
  g_helpers.store(helpers ? static_cast<int>(*helpers) : -1);
}

TreeHasher::TreeHasher(LeafSink sink, std::size_t behind)
    : sink_(std::move(sink)), behind_(std::max<std::size_t>(behind, 1)) {}

TreeHasher::~TreeHasher() { stop(); }

void TreeHasher::update(std::span<const std::uint8_t> piece) { take(piece, false); }

void TreeHasher::update_copy(std::span<const std::uint8_t> piece) { take(piece, true); }

void TreeHasher::take(std::span<const std::uint8_t> piece, bool copy) {
  throw_failure();
  ++updates_;
  length_ += piece.size();
  if (!gathered_.empty()) {
    const std::size_t part = std::min(kPieceBytes - gathered_.size(), piece.size());
    gathered_.insert(gathered_.end(), piece.begin(),
                     piece.begin() + static_cast<std::ptrdiff_t>(part));
    piece = piece.subspan(part);
    if (gathered_.size() < kPieceBytes) {
      release_borrowed();
      return;
    }
    push(gathered_, true);
    gathered_.clear();
  }
  std::span<const std::uint8_t> whole = piece.first(piece.size() / kPieceBytes * kPieceBytes);
  if (copy) {
    for (; !whole.empty(); whole = whole.subspan(std::min(kCopyJob, whole.size()))) {
      push(whole.first(std::min(kCopyJob, whole.size())), true);
    }
  } else if (!whole.empty()) {
    push(whole, false);
  }
  const std::span<const std::uint8_t> rest =
      piece.subspan(piece.size() / kPieceBytes * kPieceBytes);
  gathered_.assign(rest.begin(), rest.end());
  release_borrowed();
}

void TreeHasher::release_borrowed() {
  if (!started_ || in_line_) return;
  std::unique_lock lock(mutex_);
  wait_until(lock, [this] {
    return std::none_of(jobs_.begin(), jobs_.end(), [this](const Job& job) {
      return job.borrowed && updates_ - job.update >= behind_;
    });
  });
}

void TreeHasher::push(std::span<const std::uint8_t> bytes, bool copy) {
  const std::uint64_t first = next_leaf_;
  const std::size_t count = leaves_in(bytes.size());
  next_leaf_ += count;
  // A lone piece before any helper runs is not worth starting them: a small file is hashed where
  // it is read.
  if (!started_ && count == 1) {
    deliver(first, {leaf_hash(bytes)});
    return;
  }
  if (!started_) start_helpers();
  if (in_line_) {
    std::vector<crypto::Sha256Digest> leaves;
    for (std::size_t i = 0; i < count; ++i) leaves.push_back(leaf_hash(piece_of(bytes, i)));
    deliver(first, leaves);
    return;
  }
  std::unique_lock lock(mutex_);
  const std::size_t owned_limit = (behind_ + 1) * kCopyJob;
  // Borrowed bytes are bounded by release_borrowed(): at most `behind` updates' worth wait.
  if (copy) wait_until(lock, [&] { return owned_pending_ < owned_limit; });
  Job& job = jobs_.emplace_back();
  job.borrowed = !copy;
  job.update = updates_;
  job.first_leaf = first;
  job.leaves.resize(count);
  if (copy) {
    job.owned.assign(bytes.begin(), bytes.end());
    job.bytes = job.owned;
    owned_pending_ += bytes.size();
  } else {
    job.bytes = bytes;
  }
  // One helper per claim the job holds: the others sleep on.
  for (std::size_t claims = (count - 1) / kLeavesPerClaim + 1; claims > 0; --claims) {
    work_.notify_one();
  }
}

void TreeHasher::wait() {
  if (!started_ || in_line_) return;
  std::unique_lock lock(mutex_);
  wait_until(lock, [this] { return jobs_.empty(); });
}

void TreeHasher::finish() {
  throw_failure();
  if (!gathered_.empty() || next_leaf_ == 0) push(gathered_, true);
  gathered_.clear();
  wait();
  stop();
}

void TreeHasher::start_helpers() {
  started_ = true;
  const unsigned count = helper_count();
  for (unsigned i = 0; i < count; ++i) {
    try {
      helpers_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      break;  // as many helpers as could be had
    }
  }
  in_line_ = helpers_.empty();
}

void TreeHasher::deliver(std::uint64_t first, const std::vector<crypto::Sha256Digest>& leaves) {
  try {
    for (std::size_t i = 0; i < leaves.size(); ++i) sink_(first + i, leaves[i]);
  } catch (...) {
    const std::lock_guard lock(mutex_);
    failure_ = std::current_exception();
    work_.notify_all();
    throw;
  }
}

void TreeHasher::wait_until(std::unique_lock<std::mutex>& lock,
                            const std::function<bool()>& ready) {
  for (;;) {
    if (failure_) std::rethrow_exception(failure_);
    while (!jobs_.empty() && jobs_.front().done == jobs_.front().leaves.size()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      if (!job.borrowed) owned_pending_ -= job.bytes.size();
      lock.unlock();
      deliver(job.first_leaf, job.leaves);
      lock.lock();
    }
    if (ready()) return;
    finished_.wait(lock);
  }
}

void TreeHasher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    Job* job = nullptr;
    work_.wait(lock, [&] {
      if (stopping_ || failure_) return true;
      const auto open = std::find_if(jobs_.begin(), jobs_.end(),
                                     [](const Job& j) { return j.claimed < j.leaves.size(); });
      job = open == jobs_.end() ? nullptr : &*open;
      return job != nullptr;
    });
    if (stopping_ || failure_) return;
    const std::size_t first = job->claimed;
    const std::size_t count = std::min(kLeavesPerClaim, job->leaves.size() - first);
    job->claimed += count;
    lock.unlock();
    std::array<crypto::Sha256Digest, kLeavesPerClaim> hashes;
    try {
      // A queued job stays where it is until its last leaf is done: the deque keeps references
      // to its elements while others are added at the back and finished ones leave the front.
      for (std::size_t i = 0; i < count; ++i)
        hashes[i] = leaf_hash(piece_of(job->bytes, first + i));
    } catch (...) {
      lock.lock();
      failure_ = std::current_exception();
      work_.notify_all();
      finished_.notify_all();
      return;
    }
    lock.lock();
    std::copy_n(hashes.begin(), count, job->leaves.begin() + static_cast<std::ptrdiff_t>(first));
    job->done += count;
    if (job->done == job->leaves.size()) finished_.notify_all();
  }
}

void TreeHasher::throw_failure() {
  const std::lock_guard lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
}

void TreeHasher::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    work_.notify_all();
  }
  for (std::thread& helper : helpers_) helper.join();
  helpers_.clear();
}

}  // namespace karvelt::integrity::internal
