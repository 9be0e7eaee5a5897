/*
 * Encrypts a source into an item file in one pass through a chain of sinks: CipherSink,
 * ChallengeSink, PrefixKeeper and at the end the FileSink. What has to be recorded about the
 * ciphertext stays behind in the sinks it passed. The FileSink's callback gathers it into a
 * WrittenVersion, whose record() stores it through the caller's connection.
 */
#include <algorithm>
#include <chrono>
#include <span>
#include <string>

#include "karvelt/crypto/aes_layout.h"
#include "karvelt/publish/cipher_sink_internal.h"
#include "karvelt/publish/version_writer_internal.h"
#include "karvelt/store/holding_challenge.h"
#include "karvelt/store/item_tree.h"
#include "karvelt/store/item_version.h"
#include "karvelt/util/file_sink.h"
#include "karvelt/util/hex_internal.h"

namespace karvelt::publish::internal {
namespace {

// Upper bound of one piece, 1 MiB, so the read buffer does not grow with the source.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Keeps the first bytes that pass (the item file's random prefix as ciphertext) and passes
// everything on.
class PrefixKeeper final : public util::ByteSink {
 public:
  explicit PrefixKeeper(util::ByteSink& out) : out_(out) {}

  void append(std::span<const std::uint8_t> bytes) override {
    // The prefix may arrive split over several calls. Once it is complete, wanted is 0 and nothing
    // more is kept.
    const std::size_t wanted = crypto::s_random_aes_bytes - kept_.size();
    const std::span<const std::uint8_t> head = bytes.first(std::min(wanted, bytes.size()));
    kept_.insert(kept_.end(), head.begin(), head.end());
    out_.append(bytes);
  }
  void finish() override { out_.finish(); }

  std::string hex() const { return util::to_hex(kept_); }

 private:
  util::ByteSink& out_;
  Bytes kept_;
};

}  // namespace

std::size_t chunk_for(std::uint64_t size) {
  // Clamps to the range 1 to kChunk: 0 gives 1, 500 gives 500 and 5 MiB gives 1 MiB. The lower
  // bound keeps an empty source from asking for an empty buffer.
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(kChunk, std::max<std::uint64_t>(size, 1)));
}

void WrittenVersion::record(store::Connection& db, std::int64_t id, std::int64_t start) const {
  // tree and challenges must be set by now: both default to null and are dereferenced here.
  store::record_item_tree(
      db, id, start, {tree->root, static_cast<std::int64_t>(tree->length), prefix}, tree->leaves);
  store::record_holding_challenges(db, challenges->challenges(id, start));
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  store::record_current_version(db, id,
                                std::chrono::duration_cast<std::chrono::seconds>(now).count(),
                                static_cast<std::int64_t>(source_size));
}

void write_version(const store::ItemFiles& files, crypto::CipherHelper& cipher, std::int64_t start,
                   const SourceFile& source,
                   const std::function<void(const WrittenVersion&)>& commit_row,
                   const ProgressCallback& progress) {
  // The callback has to exist before the sinks it reads from, so it captures these pointers by
  // reference. Each is set as its sink is built, before sink.finish() below.
  const CipherSink* ciphered = nullptr;
  const PrefixKeeper* prefix = nullptr;
  ChallengeSink* challenged = nullptr;
  util::FileSink file = util::FileSink::replacing(
      files.item_file(), files.temporary_file(start),
      [&] {
        commit_row({&ciphered->tree(), prefix->hex(), challenged, source.size()});
      },
      {.owner_only = true});
  file.reserve(source.size() + crypto::s_random_aes_bytes);
  PrefixKeeper kept(file);
  prefix = &kept;
  // The item file's length is known before a byte is encrypted, so the challenge ranges are
  // drawn now and answered as the ciphertext streams past.
  ChallengeSink challenges(kept, source.size() + crypto::s_random_aes_bytes,
                           challenges_per_version());
  challenged = &challenges;
  const std::size_t chunk = chunk_for(source.size());
  CipherSink sink(cipher.begin_encrypt(source.size(), true), challenges, chunk);
  ciphered = &sink;
  Bytes buffer(chunk);
  // A source of 2.5 MiB is read as 1, 1 and 0.5 MiB. An empty source skips the loop and still gets
  // its item file from sink.finish().
  for (std::uint64_t offset = 0; offset < source.size();) {
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk, source.size() - offset));
    source.read_at(offset, std::span(buffer).first(piece));
    sink.append(std::span(buffer).first(piece));
    offset += piece;
    if (progress) progress(offset, source.size());
  }
  // Must come before finish(), which leads to the commit and the rename: a source that grew is
  // refused while the old item file is still in place.
  source.check_not_grown();
  sink.finish();
}

}  // namespace karvelt::publish::internal
