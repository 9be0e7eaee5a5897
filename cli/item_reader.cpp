/*
 * Opens the encrypted file of an owned item and streams its plaintext. open_item pairs the
 * database row with its file under the insertion lock and returns both as an ItemVersion.
 * PlaintextReader keeps a reference to that object, which must therefore outlive it, and is called
 * through next until it returns an empty span.
 */
#include "cli/item_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "publish/insert_data.h"
#include "store/database_query.h"
#include "store/locator.h"
#include "util/hex.h"

namespace karvelt::cli {
namespace {

// 1 MiB: the size of each of the reader's two buffers and the most that one read asks for.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;
constexpr std::size_t kKeyBytes = 32;

store::OwnedLinkData owned_row(std::string_view name) {
  auto row = store::get_link_data_by_name(name);
  if (!row) throw CommandError("no owned data named [" + std::string(name) + "]");
  return std::move(*row);
}

// A missing or malformed key becomes an empty one, so the length check reports every unusable key
// with one message. 64 hex digits give the 32 bytes required.
crypto::SecretBytes item_key(const store::OwnedLinkData& row) {
  Bytes key;
  try {
    key = util::from_hex(publish::chomp(row.key.value_or("")));
  } catch (const FormatError&) {
    key.clear();
  }
  crypto::SecretBytes secret(std::move(key));
  if (secret.size() != kKeyBytes) {
    throw CommandError("the stored key of [" + row.name + "] is not 64 hex digits");
  }
  return secret;
}

// A read interrupted by a signal is repeated. The result may be smaller than the buffer, and 0
// means the end of the file.
std::size_t read_some(const util::FileDescriptor& file, std::span<std::uint8_t> buffer,
                      const std::string& name) {
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "cannot read item file of " + name);
    }
  }
}

}  // namespace

ItemVersion open_item(std::string_view name) {
  // Called only for its exception: an unknown name stops here, before any recovery work or
  // locking.
  owned_row(name);
  publish::finish_interrupted_insertion(name);
  const std::string item_path = store::create_path("data/local/" + std::string(name) + ".aes");
  const util::FileDescriptor lock = util::lock_exclusive(item_path + ".lock");
  // Read again under the lock, since finishing a publication, or another process, may have changed
  // the row since the first lookup.
  store::OwnedLinkData row = owned_row(name);
  ItemVersion item{row.name, row.originalfilename, item_key(row), row.iv, {}, 0};
  item.file = util::FileDescriptor(::open(item_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!item.file.valid()) {
    throw CommandError("the item file of [" + row.name + "] cannot be opened: " + item_path + " (" +
                       std::generic_category().message(errno) + ")");
  }
  struct stat info {};
  // Asks the open descriptor rather than the path, so the file examined is the very one that will
  // be read.
  if (::fstat(item.file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw CommandError("the item file of [" + row.name + "] is not a regular file: " + item_path);
  }
  item.size = static_cast<std::uint64_t>(info.st_size);
  if (item.size < crypto::s_random_aes_bytes) {
    throw CommandError("the item file of [" + row.name + "] is shorter than its random prefix");
  }
  return item;
}

PlaintextReader::PlaintextReader(ItemVersion& item, ProgressCallback progress)
    : item_(item),
      progress_(std::move(progress)),
      stream_(crypto::CipherHelper(item.key.view(), item.iv).begin_decrypt(item.size, true)),
      in_(kChunkSize),
      out_(kChunkSize) {}

std::span<const std::uint8_t> PlaintextReader::next() {
  while (done_ < item_.size) {
    // Never asks for more than the size seen at opening: with full reads, 2.5 MiB is fetched as 1,
    // 1 and 0.5 MiB.
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, item_.size - done_));
    const std::size_t n = read_some(item_.file, std::span(in_.data(), wanted), item_.name);
    if (n == 0) throw CommandError("the item file of [" + item_.name + "] ended early");
    done_ += n;
    const std::size_t produced = stream_.update(std::span(in_.data(), n), out_);
    progress_(done_, item_.size);
    // A chunk may yield no plaintext, for instance when it holds only prefix bytes. Returning then
    // would look like the end, so the loop reads on.
    if (produced > 0) return std::span(out_.data(), produced);
  }
  // The stream is finished once only, and later calls return an empty span. The tail is kept in a
  // member so that the returned span stays valid.
  if (!finished_) {
    finished_ = true;
    tail_ = stream_.finish();
    if (!tail_.empty()) return tail_;
  }
  return {};
}

}  // namespace karvelt::cli
