#include "karvelt/publish/extract_data.h"

#include <array>
#include <cerrno>
#include <optional>
#include <utility>
#include <variant>

#include "karvelt/crypto/encryption.h"
#include "karvelt/crypto/item_key.h"
#include "karvelt/crypto/secret_bytes.h"
#include "karvelt/crypto/sha256_behind_internal.h"
#include "karvelt/folder_archive/folder_unpack_internal.h"
#include "karvelt/integrity/version_check.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/publish/item_file_internal.h"
#include "karvelt/publish/item_store_internal.h"
#include "karvelt/store/data_store.h"
#include "karvelt/util/byte_source.h"
#include "karvelt/util/files.h"
#include "karvelt/util/utf8.h"
#include "karvelt/util/write_behind_internal.h"

namespace karvelt::publish {
namespace {

store::OwnedVersion owned_version(std::string_view name) {
  std::optional<store::OwnedVersion> version = store::get_owned_version(name);
  if (!version) throw ExtractError("no owned data named [" + std::string(name) + "]");
  return std::move(*version);
}

crypto::SecretBytes item_key(const store::OwnedVersion& version) {
  std::optional<crypto::SecretBytes> key;
  if (version.key) key = crypto::decode_item_key(*version.key);
  if (!key) throw ExtractError("the stored key of [" + version.name + "] is not 64 hex digits");
  return std::move(*key);
}

// Finishes an interrupted insertion of `name`, which needs write access to the data store.
// Returns false when the node cannot be written (a read-only mount, a backup of another user):
// reading goes on without it.
bool finish_if_writable(std::string_view name) {
  try {
    finish_interrupted_insertion(name);
    return true;
  } catch (const std::filesystem::filesystem_error& error) {
    const int code = error.code().value();
    if (code == EROFS || code == EACCES || code == EPERM) return false;
    throw;
  }
}

// The current version of an owned item deciphered, prefix dropped, one bounded piece at a time.
// The item file is checked against its record as it is read (integrity::VersionCheck): a bad
// piece of a version with a tree throws where it is read, and the call that finds the end checks
// the rest, so a consumer that reads to the end never takes damaged data for good. A piece it
// returns stays unchanged for kFilePiecesBehind more calls, so that a util::WriteBehind can
// write it meanwhile.
class PlaintextSource final : public util::ByteSource {
 public:
  PlaintextSource(std::string_view name, ProgressCallback progress)
      : progress_(std::move(progress)) {
    owned_version(name);
    const bool writable = finish_if_writable(name);
    const store::ItemFiles files(name);
    path_ = files.item_file();
    // Held while the row is read and the file opened: a publication cannot slip between them.
    // The open descriptor then keeps this version readable even if it is replaced.
    const std::optional<util::FileDescriptor> lock = util::lock_shared_if_exists(files.lock_file());
    version_ = owned_version(name);
    if (!writable && internal::has_committed_temporary(files, version_.iv)) {
      throw ExtractError("an interrupted publication of [" + version_.name +
                         "] must be finished first, which needs write access to " +
                         util::path_to_utf8(files.folder()));
    }
    const crypto::SecretBytes key = item_key(version_);
    check_.emplace(version_);
    open(key);
  }

  std::span<const std::uint8_t> next() override {
    while (done_ < size_) {
      Bytes& in = in_[turn_];
      turn_ = (turn_ + 1) % in_.size();
      const auto wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), size_ - done_));
      const std::size_t n = internal::read_some(file_, std::span(in.data(), wanted), path_);
      if (n == 0) throw_damaged("it ended after " + std::to_string(done_) + " bytes");
      done_ += n;
      const std::span<const std::uint8_t> piece(in.data(), n);
      check_->update(piece);
      Bytes& out = out_[out_turn_];
      const std::size_t produced = stream_->update(piece, out);
      if (progress_) progress_(done_, size_);
      if (produced > 0) {
        out_turn_ = (out_turn_ + 1) % out_.size();
        return std::span(out.data(), produced);
      }
    }
    if (!finished_) {
      finished_ = true;
      tail_ = stream_->finish();
      check_->finish();
      if (!tail_.empty()) return tail_;
    }
    return {};
  }

  Verification verification() const {
    return check_->verifiable() ? Verification::kVerified : Verification::kUnverified;
  }

 private:
  void open(const crypto::SecretBytes& key) {
    auto opened = internal::open_item_file(path_);
    if (const auto* failure = std::get_if<internal::OpenFailure>(&opened)) {
      if (*failure == internal::OpenFailure::kMissing) {
        throw ExtractError("the item file of [" + version_.name + "] cannot be opened: " +
                           util::path_to_utf8(path_) + " (No such file or directory)");
      }
      throw ExtractError("the item file of [" + version_.name +
                         "] is not a regular file: " + util::path_to_utf8(path_));
    }
    auto& [file, size] = std::get<internal::OpenedItemFile>(opened);
    file_ = std::move(file);
    size_ = size;
    check_->check_length(size_);
    if (size_ < crypto::s_random_aes_bytes) {
      throw ExtractError("the item file of [" + version_.name +
                         "] is shorter than its random prefix");
    }
    stream_.emplace(crypto::CipherHelper(key.view(), version_.iv).begin_decrypt(size_, true));
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(internal::kReadChunk, size_));
    for (Bytes& in : in_) in.resize(chunk);
    for (Bytes& out : out_) out.resize(chunk);
  }

  [[noreturn]] void throw_damaged(const std::string& why) const { check_->fail(why); }

  ProgressCallback progress_;
  std::filesystem::path path_;
  store::OwnedVersion version_;
  util::FileDescriptor file_;
  std::uint64_t size_ = 0;
  std::optional<crypto::CtrStream> stream_;
  std::array<Bytes, crypto::internal::kFilePiecesBehind + 1> in_;
  std::size_t turn_ = 0;  // the buffer the next piece is read into
  std::array<Bytes, crypto::internal::kFilePiecesBehind + 1> out_;
  std::size_t out_turn_ = 0;  // the buffer the next piece is deciphered into
  Bytes tail_;
  std::uint64_t done_ = 0;
  bool finished_ = false;
  // Last, so that it is destroyed first: a hash still running reads in_. The check sees each
  // piece beside the deciphering, up to kFilePiecesBehind pieces behind: a piece's buffer is read
  // into again only when it comes round (kFilePiecesBehind + 1 buffers used in turn).
  std::optional<integrity::VersionCheck> check_;
};

}  // namespace

Verification extract_item(std::string_view name, util::ByteSink& out,
                          const ProgressCallback& progress) {
  PlaintextSource source(name, progress);
  util::WriteBehind writer(out, crypto::internal::kFilePiecesBehind);
  for (auto piece = source.next(); !piece.empty(); piece = source.next()) writer.append(piece);
  writer.finish();
  return source.verification();
}

std::uint64_t recorded_data_length(std::string_view name) {
  const std::optional<store::OwnedVersion> version = store::get_owned_version(name);
  const std::optional<std::int64_t> length = version ? version->recorded_length() : std::nullopt;
  const auto prefix = static_cast<std::int64_t>(crypto::s_random_aes_bytes);
  return length && *length > prefix ? static_cast<std::uint64_t>(*length - prefix) : 0;
}

UnpackResult unpack_item(std::string_view name, const std::filesystem::path& dir,
                         const UnpackOptions& options, const ProgressCallback& progress) {
  PlaintextSource source(name, progress);
  folder_archive::internal::UnpackReport report =
      folder_archive::internal::unpack_folder_package(source, dir, options.force);
  return {source.verification(), std::move(report.skipped)};
}

}  // namespace karvelt::publish
