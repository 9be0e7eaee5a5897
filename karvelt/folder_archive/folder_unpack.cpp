#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "karvelt/folder_archive/archive_boundary_internal.h"
#include "karvelt/folder_archive/folder_unpack_internal.h"
#include "karvelt/folder_archive/staging_internal.h"
#include "karvelt/folder_archive/unpack_destination_internal.h"
#include "karvelt/util/beneath_internal.h"
#include "karvelt/util/c_free.h"
#include "karvelt/util/error.h"
#include "karvelt/util/utf8.h"

namespace karvelt::folder_archive::internal {
namespace {

using util::EntryKind;
using util::FileDescriptor;
using ReaderPtr = std::unique_ptr<archive, util::CFree<archive_read_free>>;
using Parts = std::vector<std::string>;

// Longer names cannot be used as paths anyway.
constexpr std::size_t kMaxName = 4095;
// The moves hold two open folders per level of a path, so depth is bounded well below the
// usual limit of 1024 open descriptors.
constexpr std::size_t kMaxDepth = 256;

struct ReadContext {
  util::ByteSource* source;
  // What the source threw inside the read callback, rethrown outside it.
  CallbackFailure failure;
  bool ended = false;
};

la_ssize_t read_chunk(archive* /*reader*/, void* context, const void** buffer) {
  auto* read = static_cast<ReadContext*>(context);
  return read->failure.run([&] {
    const std::span<const std::uint8_t> chunk = read->source->next();
    if (chunk.empty()) read->ended = true;
    *buffer = chunk.data();
    return static_cast<la_ssize_t>(chunk.size());
  });
}

// A warning from the reader means damaged or unusual data (a name it could not convert, a
// header it skipped): nothing our packer writes, so it fails as an error does.
void check_read(archive* reader, const ReadContext& context, int status, std::string_view what) {
  if (status == ARCHIVE_OK) return;
  context.failure.rethrow();
  throw ArchiveError(std::string(what) + archive_error_text({reader}));
}

[[noreturn]] void refuse(const std::string& name, const std::string& reason) {
  throw ArchiveError("refused archive entry \"" + name + "\": " + reason);
}

// The components of a member path, without "." and empty ones; nullopt when the path is
// absolute or holds "..", and on Windows when it holds "\\" or ":" (a folder separator there,
// a drive letter or an alternate data stream).
std::optional<Parts> split_path(std::string_view path) {
  if (path.starts_with('/')) return std::nullopt;
  if (util::kWindowsPaths && path.find_first_of("\\:") != std::string_view::npos) {
    return std::nullopt;
  }
  Parts parts;
  while (!path.empty()) {
    const std::size_t end = std::min(path.find('/'), path.size());
    const std::string_view part = path.substr(0, end);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return parts;
}

std::string join(std::span<const std::string> parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

const FileDescriptor& at(const std::optional<FileDescriptor>& folder, const FileDescriptor& root) {
  return folder ? *folder : root;
}

// The folder under `root` holding the entry whose parent components are `parents` (nullopt for
// `root` itself), walked one component at a time without following a link. Missing folders are
// made when `create`, refused otherwise.
std::optional<FileDescriptor> walk(const FileDescriptor& root, const std::string& name,
                                   std::span<const std::string> parents, bool create) {
  std::optional<FileDescriptor> folder;
  for (std::size_t i = 0; i < parents.size(); ++i) {
    const std::string& part = parents[i];
    const FileDescriptor& here = at(folder, root);
    const EntryKind kind = on_disk(name, [&] { return util::entry_kind(here, part); });
    if (kind == EntryKind::kSymlink) {
      refuse(name,
             "its path runs through the symbolic link \"" + join(parents.first(i + 1)) + "\"");
    }
    if (kind == EntryKind::kMissing) {
      if (!create) refuse(name, "its target is not in the archive");
      on_disk(name, [&] { util::make_folder(here, part, 0777); });
    } else if (kind != EntryKind::kFolder) {
      refuse(name, "its path runs through the file \"" + join(parents.first(i + 1)) + "\"");
    }
    folder = on_disk(name, [&] { return util::open_child_folder(here, part); });
  }
  return folder;
}

std::span<const std::string> parents_of(const Parts& parts) {
  return std::span(parts).first(parts.size() - 1);
}

// Gives the folder `parts` beneath `dir` its archived permission bits.
void set_folder_mode(const FileDescriptor& dir, const Parts& parts, unsigned mode) {
  const std::string name = join(parts);
  const std::optional<FileDescriptor> parent = walk(dir, name, parents_of(parts), false);
  on_disk(name, [&] {
    const FileDescriptor folder = util::open_child_folder(at(parent, dir), parts.back());
    util::set_mode(folder, mode);
  });
}

// Builds the staged tree, one archive entry at a time.
class EntryMaker {
 public:
  EntryMaker(const FileDescriptor& root, UnpackReport& report) : root_(root), report_(report) {}

  void add(archive* reader, const ReadContext& context, archive_entry* entry);

  // Folder entries with their permission bits, in archive order.
  std::vector<std::pair<Parts, unsigned>>& folder_modes() { return folder_modes_; }

 private:
  // The folder holding the entry `parts`, made when missing. The last one stays open for the
  // entries after it, which an archive keeps together by folder: a folder, once in the staged
  // tree, is only ever merged into, never removed or replaced, until the tree is complete.
  const FileDescriptor& parent_of(const std::string& name, const Parts& parts) {
    const std::span<const std::string> parents = parents_of(parts);
    if (!last_parents_ || !std::ranges::equal(*last_parents_, parents)) {
      last_parents_.reset();
      last_parent_ = walk(root_, name, parents, true);
      last_parents_.emplace(parents.begin(), parents.end());
    }
    return at(last_parent_);
  }
  void clear(const FileDescriptor& folder, const std::string& leaf, const std::string& name,
             bool for_folder);
  void write_file(archive* reader, const ReadContext& context, archive_entry* entry,
                  const std::string& name, const Parts& parts);
  void link_to(const std::string& name, const Parts& parts, const char* target);
  const FileDescriptor& at(const std::optional<FileDescriptor>& folder) const {
    return internal::at(folder, root_);
  }

  const FileDescriptor& root_;
  UnpackReport& report_;
  std::vector<std::pair<Parts, unsigned>> folder_modes_;
  std::optional<Parts> last_parents_;          // set while last_parent_ is open for them
  std::optional<FileDescriptor> last_parent_;  // nullopt for the root itself
};

// Makes room for the entry `leaf`: as tar does, a later entry of a path replaces an earlier
// one, but a folder is only ever merged into, never replaced.
void EntryMaker::clear(const FileDescriptor& folder, const std::string& leaf,
                       const std::string& name, bool for_folder) {
  const EntryKind kind = on_disk(name, [&] { return util::entry_kind(folder, leaf); });
  if (kind == EntryKind::kMissing || (kind == EntryKind::kFolder && for_folder)) return;
  if (kind == EntryKind::kFolder) refuse(name, "a folder of that name came earlier");
  on_disk(name, [&] { util::remove_entry(folder, leaf); });
}

void EntryMaker::add(archive* reader, const ReadContext& context, archive_entry* entry) {
  // A damaged header can leave an entry without a name; libarchive then gives none.
  const char* raw_name = archive_entry_pathname(entry);
  if (raw_name == nullptr || *raw_name == '\0') {
    throw ArchiveError("not a folder package: an archive entry has no name");
  }
  const std::string name = raw_name;
  if (name.size() > kMaxName) refuse(name, "its path is too long");
  const std::optional<Parts> parts = split_path(name);
  if (!parts) refuse(name, "its path leaves the folder");
  if (parts->size() > kMaxDepth) refuse(name, "its path is too deep");
  const unsigned type = archive_entry_filetype(entry);
  const char* hardlink = archive_entry_hardlink(entry);
  if (parts->empty()) {
    // "./": the unpack folder itself, whose mode stays the caller's.
    if (type == AE_IFDIR && hardlink == nullptr) return;
    refuse(name, "it names the unpack folder itself");
  }
  if (is_staging_name(parts->front())) refuse(name, "its name is kept for unpacking");

  if (hardlink != nullptr) {
    link_to(name, *parts, hardlink);
    return;
  }
  switch (type) {
    case AE_IFREG:
      write_file(reader, context, entry, name, *parts);
      return;
    case AE_IFDIR: {
      const FileDescriptor& parent = parent_of(name, *parts);
      clear(parent, parts->back(), name, true);
      if (on_disk(name, [&] { return util::entry_kind(parent, parts->back()); }) ==
          EntryKind::kMissing) {
        on_disk(name, [&] { util::make_folder(parent, parts->back(), 0777); });
      }
      folder_modes_.emplace_back(*parts, archive_entry_perm(entry) & 0777);
      return;
    }
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || *target == '\0') refuse(name, "its link has no target");
      const FileDescriptor& parent = parent_of(name, *parts);
      clear(parent, parts->back(), name, false);
      try {
        util::make_symlink(parent, parts->back(), target);
      } catch (const std::system_error& error) {
        // Windows lets only privileged users (or developer mode) make links; a link is never
        // turned into a copy of what it names.
        if (!util::kWindowsPaths || error.code() != std::errc::permission_denied) {
          throw ArchiveError("cannot write \"" + name + "\": " + error.code().message());
        }
        report_.skipped.push_back("skipped link \"" + name + "\" (Windows allowed no link here)");
      }
      return;
    }
    case AE_IFIFO:
      report_.skipped.push_back("skipped FIFO \"" + name + "\"");
      return;
    case AE_IFCHR:
    case AE_IFBLK:
      report_.skipped.push_back("skipped device \"" + name + "\"");
      return;
    case AE_IFSOCK:
      report_.skipped.push_back("skipped socket \"" + name + "\"");
      return;
    default:
      refuse(name, "its type is unknown");
  }
}

void EntryMaker::write_file(archive* reader, const ReadContext& context, archive_entry* entry,
                            const std::string& name, const Parts& parts) {
  const FileDescriptor& parent = parent_of(name, parts);
  clear(parent, parts.back(), name, false);
  // Owner-only until the content is complete: nobody reads a half-written file through
  // permissions it was not yet meant to have.
  FileDescriptor file = on_disk(name, [&] { return util::create_file(parent, parts.back()); });
  std::int64_t end = 0;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    check_read(reader, context, status, "cannot read \"" + name + "\": ");
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(block), size);
    on_disk(name, [&] { util::write_at(file, bytes, offset); });
    end = std::max<std::int64_t>(end, offset + static_cast<std::int64_t>(size));
  }
  on_disk(name, [&] {
    // A sparse member's last hole has no data block.
    if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > end) {
      util::set_size(file, archive_entry_size(entry));
    }
    util::set_mode(file, archive_entry_perm(entry) & 0777);
    if (archive_entry_mtime_is_set(entry) != 0) {
      util::set_modified(file, archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
    }
    // Not flushed here: the staged tree is made durable at once before it is moved into place.
    file.close(name);
  });
}

void EntryMaker::link_to(const std::string& name, const Parts& parts, const char* target) {
  const std::optional<Parts> target_parts =
      std::string_view(target).size() > kMaxName ? std::nullopt : split_path(target);
  if (!target_parts || target_parts->empty()) refuse(name, "its target is not in the archive");
  const std::optional<FileDescriptor> target_parent =
      walk(root_, name, parents_of(*target_parts), false);
  const EntryKind kind =
      on_disk(name, [&] { return util::entry_kind(at(target_parent), target_parts->back()); });
  if (kind == EntryKind::kMissing) refuse(name, "its target is not in the archive");
  if (kind == EntryKind::kFolder) refuse(name, "its target is a folder");
  const FileDescriptor& parent = parent_of(name, parts);
  if (*target_parts == parts) return;  // a link to itself: the entry is already there
  clear(parent, parts.back(), name, false);
  on_disk(name, [&] {
    util::make_hard_link(at(target_parent), target_parts->back(), parent, parts.back());
  });
}

// Reads every entry into the staging folder, then the source to its end.
std::vector<std::pair<Parts, unsigned>> read_package(util::ByteSource& source,
                                                     const FileDescriptor& staging,
                                                     UnpackReport& report) {
  const ReaderPtr reader(archive_read_new());
  if (!reader) throw std::bad_alloc();
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  ReadContext context{&source, {}};
  check_read(reader.get(), context,
             archive_read_open(reader.get(), &context, nullptr, read_chunk, nullptr),
             "not a folder package: ");
  EntryMaker maker(staging, report);
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    check_read(reader.get(), context, status, "not a folder package: ");
    maker.add(reader.get(), context, entry);
  }
  // libarchive reads ahead: a failure of the source past the end blocks (the check of the
  // item's digest, say) may have been met without libarchive reporting it.
  context.failure.rethrow();
  // libarchive stops at the end blocks; what follows (the record padding, the gzip trailer) is
  // part of the item the caller hashes.
  while (!context.ended) {
    if (source.next().empty()) context.ended = true;
  }
  return std::move(maker.folder_modes());
}

}  // namespace

UnpackReport unpack_folder_package(util::ByteSource& archive, const std::filesystem::path& dir,
                                   bool force, const std::function<void()>& before_moves) {
  const std::string dir_name = util::path_to_utf8(dir);
  UnpackDestination destination = on_disk(dir_name, [&] { return UnpackDestination(dir); });
  const FileDescriptor& target = destination.folder();
  on_disk(dir_name, [&] { remove_stale_staging(target); });
  Staging staging(target, dir_name);

  UnpackReport report;
  std::vector<std::pair<Parts, unsigned>> folder_modes =
      read_package(archive, staging.folder(), report);
  staging.flush();
  if (before_moves) before_moves();
  staging.move_into(std::filesystem::absolute(dir).lexically_normal(), force);

  // Deepest first, so that a folder without write or search rights is set after its children.
  std::stable_sort(folder_modes.begin(), folder_modes.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [parts, mode] : folder_modes) set_folder_mode(target, parts, mode);
  staging.finish();
  destination.keep();
  return report;
}

}  // namespace karvelt::folder_archive::internal
