#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "karvelt/crypto/aes_layout.h"
#include "karvelt/crypto/digest.h"
#include "karvelt/crypto/encryption.h"
#include "karvelt/publish/item_comparison_internal.h"
#include "karvelt/publish/item_file_internal.h"
#include "karvelt/publish/version_writer_internal.h"
#include "karvelt/util/hex_internal.h"

namespace karvelt::publish::internal {
namespace {

// Offsets of the gzip modification time inside a folder package; they differ between two packs
// of the same files, so the unchanged test passes over them.
constexpr std::uint64_t kGzipTimeBegin = 4;
constexpr std::uint64_t kGzipTimeEnd = 8;

// From this size on the item file is compared on two threads.
constexpr std::uint64_t kSplitFrom = 2 * kReadChunk;

// Makes the gzip time bytes of a folder package that fall into `stored` (the deciphered data
// from `offset` on) equal to those of `fresh`, so that a plain comparison passes over them.
void blank_gzip_time(std::uint64_t offset, std::span<std::uint8_t> stored,
                     std::span<const std::uint8_t> fresh) {
  for (std::uint64_t at = std::max(offset, kGzipTimeBegin);
       at < kGzipTimeEnd && at < offset + stored.size(); ++at) {
    stored[at - offset] = fresh[at - offset];
  }
}

// What every range of one comparison reads: the open item file and the source.
struct Inputs {
  const util::FileDescriptor& item;
  const std::filesystem::path& item_file;
  const SourceFile& source;
  bool is_tar_gz_folder = false;
};

// Sees each ciphertext piece of a range, with its file offset, before it is deciphered; false
// counts as a difference.
using PieceCheck = std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>;

// The file offsets [begin, end) of one range, deciphered by `stream` (positioned at `begin`).
struct Range {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  crypto::CtrStream stream;
  PieceCheck check;
};

// Compares one range of the item file with the source's data at the same place, piece by piece,
// with buffers of its own, so that two ranges can be compared at once on two threads.
class RangeComparer {
 public:
  RangeComparer(const Inputs& in, Range range)
      : in_(in),
        range_(std::move(range)),
        chunk_(chunk_for(range_.end - range_.begin)),
        cipher_(chunk_),
        plain_(chunk_),
        fresh_(chunk_),
        // A deciphered byte sits in the data 8 bytes before its place in the file; a range from
        // the start begins with the prefix, which deciphers to nothing.
        offset_(range_.begin == 0 ? 0 : range_.begin - crypto::s_random_aes_bytes) {}

  // True when every byte matches. At the first difference `stop` is set for the other range;
  // a range that finds `stop` set gives up, false, before its next piece.
  bool run(std::atomic<bool>& stop) {
    for (std::uint64_t at = range_.begin; at < range_.end;) {
      if (stop.load(std::memory_order_relaxed)) return false;
      const auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk_, range_.end - at));
      if (!piece_matches(at, length)) {
        stop.store(true, std::memory_order_relaxed);
        return false;
      }
      at += length;
    }
    return true;
  }

 private:
  bool piece_matches(std::uint64_t at, std::size_t length) {
    const std::span<std::uint8_t> ciphered = std::span(cipher_).first(length);
    if (!read_exactly_at(in_.item, at, ciphered, in_.item_file)) return false;
    if (range_.check && !range_.check(at, ciphered)) return false;
    const std::size_t produced = range_.stream.update(ciphered, plain_);
    const std::span<std::uint8_t> plain = std::span(plain_).first(produced);
    const std::span<std::uint8_t> fresh = std::span(fresh_).first(produced);
    in_.source.read_at(offset_, fresh);
    if (in_.is_tar_gz_folder) blank_gzip_time(offset_, plain, fresh);
    offset_ += produced;
    return std::memcmp(plain.data(), fresh.data(), produced) == 0;
  }

  const Inputs& in_;
  Range range_;
  std::size_t chunk_;
  Bytes cipher_;
  Bytes plain_;
  Bytes fresh_;
  std::uint64_t offset_;  // in the data, of the next deciphered byte
};

// One range on the caller's thread, with no other range to stop or be stopped by.
bool compare_alone(const Inputs& in, Range range) {
  std::atomic<bool> stop{false};
  return RangeComparer(in, std::move(range)).run(stop);
}

// Joins a running helper when it goes out of scope before join(), telling it first to stop: an
// exception of the caller's range leaves no helper running, nor waits for it to finish.
class JoinedHelper {
 public:
  JoinedHelper(std::thread& helper, std::atomic<bool>& stop) : helper_(helper), stop_(stop) {}
  JoinedHelper(const JoinedHelper&) = delete;
  JoinedHelper& operator=(const JoinedHelper&) = delete;
  ~JoinedHelper() {
    if (!helper_.joinable()) return;
    stop_.store(true, std::memory_order_relaxed);
    helper_.join();
  }

  void join() { helper_.join(); }

 private:
  std::thread& helper_;
  std::atomic<bool>& stop_;
};

// Compares `second` on a helper thread while the caller compares `first`; a difference on
// either side stops the other at its next piece. A failure of the helper's range passes on from
// here once the helper is joined (the caller's own passes on by itself). Where no thread can be
// started, the caller compares both ranges in turn.
bool compare_beside(const Inputs& in, Range first, Range second) {
  std::atomic<bool> stop{false};
  bool second_same = false;
  std::exception_ptr failure;
  std::thread helper;
  try {
    // `second` is moved from only once the helper runs, so it is whole when no thread starts.
    helper = std::thread([&] {
      try {
        second_same = RangeComparer(in, std::move(second)).run(stop);
      } catch (...) {
        failure = std::current_exception();
        stop.store(true, std::memory_order_relaxed);
      }
    });
  } catch (const std::system_error&) {
    return compare_alone(in, std::move(first)) && compare_alone(in, std::move(second));
  }
  JoinedHelper joined(helper, stop);
  const bool first_same = RangeComparer(in, std::move(first)).run(stop);
  joined.join();
  if (failure) std::rethrow_exception(failure);
  return first_same && second_same;
}

// A version recorded without its prefix: the whole file on the caller's thread, hashed on the
// way, its prefix kept for the record.
Comparison compare_hashed(const Inputs& in, const StoredItem& item, std::uint64_t size) {
  Comparison found;
  crypto::Sha256 hash;
  crypto::CipherHelper cipher(item.key.view(), item.iv);
  const auto hashed = [&](std::uint64_t at, std::span<const std::uint8_t> piece) {
    // The first piece holds the whole prefix: a file is never shorter than its prefix.
    if (at == 0) found.prefix = util::to_hex(piece.first(crypto::s_random_aes_bytes));
    hash.update(piece);
    return true;
  };
  if (!compare_alone(in, {0, size, cipher.begin_decrypt(size, true), hashed})) return {};
  found.same = true;
  found.digest = store::ItemDigest{util::to_hex(hash.finish()), static_cast<std::int64_t>(size)};
  return found;
}

// A version whose prefix is recorded (with its tree or its digest): nothing is hashed, and from
// the split on the file is compared on a helper thread.
Comparison compare_recorded(const Inputs& in, const StoredItem& item, const std::string& prefix,
                            std::uint64_t size) {
  const auto prefix_recorded = [&](std::uint64_t at, std::span<const std::uint8_t> piece) {
    return at != 0 || util::to_hex(piece.first(crypto::s_random_aes_bytes)) == prefix;
  };
  const std::uint64_t split = comparison_split(size);
  crypto::CipherHelper cipher(item.key.view(), item.iv);  // refuses a negative iv
  const crypto::Counter start = cipher.get_nonce();       // before the stream moves it
  Range first{0, split, cipher.begin_decrypt(split, true), prefix_recorded};
  const Comparison same{true, prefix, std::nullopt};
  if (split == size) return compare_alone(in, std::move(first)) ? same : Comparison{};
  // CTR is seekable: file offset `split`, a whole number of blocks, is ciphered with counter
  // value iv + split / 16, which cannot overflow the 128-bit counter (iv < 2^63, split < 2^64).
  crypto::CipherHelper rest(item.key.view(), start + split / crypto::s_AES_BLOCK_SIZE);
  Range second{split, size, rest.begin_decrypt(size - split, false), nullptr};
  return compare_beside(in, std::move(first), std::move(second)) ? same : Comparison{};
}

}  // namespace

std::uint64_t comparison_split(std::uint64_t size) {
  if (size < kSplitFrom) return size;
  return size / 2 / crypto::s_AES_BLOCK_SIZE * crypto::s_AES_BLOCK_SIZE;
}

Comparison compare_with_source(const std::filesystem::path& item_file, const StoredItem& item,
                               const SourceFile& source, bool is_tar_gz_folder) {
  auto opened = open_item_file(item_file);
  const auto* stored = std::get_if<OpenedItemFile>(&opened);
  if (stored == nullptr || stored->size != source.size() + crypto::s_random_aes_bytes) return {};
  const std::uint64_t size = stored->size;
  const Inputs in{stored->file, item_file, source, is_tar_gz_folder};
  std::optional<std::pair<std::int64_t, std::string>> proof;  // the recorded length and prefix
  if (item.tree) {
    proof.emplace(item.tree->length, item.tree->prefix);
  } else if (item.recorded && item.recorded->prefix) {
    proof.emplace(item.recorded->digest.length, *item.recorded->prefix);
  }
  if (!proof) return compare_hashed(in, item, size);
  if (proof->first != static_cast<std::int64_t>(size)) return {};
  return compare_recorded(in, item, proof->second, size);
}

}  // namespace karvelt::publish::internal
