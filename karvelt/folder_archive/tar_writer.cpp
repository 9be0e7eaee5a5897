#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "karvelt/folder_archive/archive_boundary_internal.h"
#include "karvelt/folder_archive/tar_writer_internal.h"
#include "karvelt/util/c_free.h"
#include "karvelt/util/error.h"
#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/files.h"
#include "karvelt/util/untrusted_file_internal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::folder_archive::internal {
namespace {

using util::CFree;
using WritePtr = std::unique_ptr<archive, CFree<archive_write_free>>;
using ReadDiskPtr = std::unique_ptr<archive, CFree<archive_read_free>>;
using EntryPtr = std::unique_ptr<archive_entry, CFree<archive_entry_free>>;
using ResolverPtr =
    std::unique_ptr<archive_entry_linkresolver, CFree<archive_entry_linkresolver_free>>;

constexpr std::size_t kCopyChunk = std::size_t{256} << 10;

// The entry reads its file through this path: narrow on POSIX (the file system's bytes), wide
// on Windows (a narrow path would go through the ANSI code page).
[[maybe_unused]] void copy_sourcepath(archive_entry* entry, const char* path) {
  archive_entry_copy_sourcepath(entry, path);
}
[[maybe_unused]] void copy_sourcepath(archive_entry* entry, const wchar_t* path) {
  archive_entry_copy_sourcepath_w(entry, path);
}

// The path copy_sourcepath gave the entry, taken back in the same form.
std::filesystem::path sourcepath_of(archive_entry* entry) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
    return archive_entry_sourcepath_w(entry);
  } else {
    return archive_entry_sourcepath(entry);
  }
}

}  // namespace

struct TarWriter::Handles {
  WritePtr writer{archive_write_new()};
  ReadDiskPtr disk{archive_read_disk_new()};
  ResolverPtr resolver{archive_entry_linkresolver_new()};
  // What `out` threw inside the write callback, rethrown outside it.
  CallbackFailure sink_failure;
};

TarWriter::TarWriter(util::ByteSink& out, util::FileIdentity skip)
    : out_(out), skip_(skip), handles_(std::make_unique<Handles>()) {
  archive* a = handles_->writer.get();
  archive* disk = handles_->disk.get();
  if (a == nullptr || disk == nullptr || !handles_->resolver) {
    throw ArchiveError("libarchive: out of memory");
  }
  check(archive_write_set_format_gnutar(a), "archive_write_set_format_gnutar");
  // Names and link targets go into the headers as the bytes the file system gave, with no
  // character set conversion: a conversion runs through the process's locale, which is "C" in a
  // program that never sets one, and there it blanked non-ASCII names and mangled link targets.
  archive_entry_linkresolver_set_strategy(handles_->resolver.get(), archive_format(a));
  // Links are stored, not followed; extended attributes, ACLs and file flags are not part of a
  // GNU tar entry, so reading them would only cost time.
  check(archive_read_disk_set_symlink_physical(disk), "archive_read_disk_set_symlink_physical");
#ifndef _WIN32
  // Owner and group names; Windows files have no uid or gid to look up.
  check(archive_read_disk_set_standard_lookup(disk), "archive_read_disk_set_standard_lookup");
#endif
  check(archive_read_disk_set_behavior(
            disk, ARCHIVE_READDISK_NO_XATTR | ARCHIVE_READDISK_NO_ACL | ARCHIVE_READDISK_NO_FFLAGS),
        "archive_read_disk_set_behavior");
  const auto write_cb = [](archive*, void* self, const void* buffer, size_t length) -> la_ssize_t {
    auto* writer = static_cast<TarWriter*>(self);
    return writer->handles_->sink_failure.run([&] {
      writer->out_.append({static_cast<const std::uint8_t*>(buffer), length});
      return static_cast<la_ssize_t>(length);
    });
  };
  check(archive_write_open2(a, this, nullptr, write_cb, nullptr, nullptr), "archive_write_open2");
}

TarWriter::~TarWriter() = default;

void TarWriter::check(int rc, const char* what) {
  handles_->sink_failure.rethrow();
  // A warning (an owner name that has no UTF-8 form, say) leaves a usable entry.
  if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) return;
  throw ArchiveError(std::string(what) + ": " +
                     archive_error_text({handles_->writer.get(), handles_->disk.get()}));
}

std::uint64_t TarWriter::add(const std::filesystem::path& disk_path,
                             const std::string& member_name) {
  std::error_code error;
  (void)std::filesystem::symlink_status(disk_path, error);
  if (error) util::throw_file_error("cannot read", disk_path, error.value());
  if (util::file_identity(disk_path) == skip_) return 0;
  EntryPtr entry(archive_entry_new());
  if (!entry) throw ArchiveError("libarchive: out of memory");
  copy_sourcepath(entry.get(), disk_path.c_str());
  archive_entry_copy_pathname(entry.get(), member_name.c_str());
  // libarchive looks at the entry itself (a link is not followed: physical mode).
  check(archive_read_disk_entry_from_file(handles_->disk.get(), entry.get(), -1, nullptr),
        "archive_read_disk_entry_from_file");
  if (archive_entry_filetype(entry.get()) == AE_IFSOCK) return 0;
  // Opened before the header is written, so an unreadable file fails the archive cleanly.
  // A final link is refused: what was found to be a regular file may have been swapped for one.
  util::FileDescriptor fd;
  std::uint64_t size = 0;
  if (archive_entry_filetype(entry.get()) == AE_IFREG) {
    size = static_cast<std::uint64_t>(archive_entry_size(entry.get()));
    std::variant<util::OpenedFile, util::Refusal> opened =
        util::open_untrusted_file(disk_path, util::FinalLink::kRefuse, "cannot read");
    if (const auto* refusal = std::get_if<util::Refusal>(&opened)) {
      util::throw_file_error("cannot read", disk_path, util::refusal_error(*refusal));
    }
    fd = std::move(std::get<util::OpenedFile>(opened).file);
  }

  archive_entry* linked = entry.release();
  archive_entry* spare = nullptr;
  archive_entry_linkify(handles_->resolver.get(), &linked, &spare);
  const EntryPtr owned(linked);
  const EntryPtr owned_spare(spare);
  if (owned) write_entry(owned.get(), fd.valid() ? &fd : nullptr);
  if (owned_spare) write_entry(owned_spare.get(), nullptr);
  return size;
}

void TarWriter::write_entry(archive_entry* entry, const util::FileDescriptor* file) {
  archive* a = handles_->writer.get();
  check(archive_write_header(a, entry), "archive_write_header");
  if (archive_entry_hardlink(entry) != nullptr || file == nullptr) return;
  const std::filesystem::path source = sourcepath_of(entry);
  std::int64_t left = archive_entry_size(entry);
  std::vector<std::uint8_t> buffer(kCopyChunk);
  while (left > 0) {
    const std::size_t n = util::read_some(
        *file,
        std::span(buffer.data(),
                  static_cast<std::size_t>(std::min<std::int64_t>(left, kCopyChunk))),
        source, "cannot read");
    if (n == 0) {
      throw ArchiveError("file shrank while it was packed: " + util::path_to_utf8(source));
    }
    const la_ssize_t written = archive_write_data(a, buffer.data(), n);
    if (written != static_cast<la_ssize_t>(n)) check(ARCHIVE_FATAL, "archive_write_data");
    left -= static_cast<std::int64_t>(n);
  }
}

void TarWriter::close() {
  archive_entry* rest = nullptr;
  archive_entry* spare = nullptr;
  // Strategies that hold entries back give them out here; GNU tar holds none, but the resolver
  // is drained all the same.
  for (archive_entry_linkify(handles_->resolver.get(), &rest, &spare); rest != nullptr;
       archive_entry_linkify(handles_->resolver.get(), &rest, &spare)) {
    const EntryPtr owned(rest);
    write_entry(owned.get(), nullptr);
    rest = nullptr;
  }
  check(archive_write_close(handles_->writer.get()), "archive_write_close");
}

}  // namespace karvelt::folder_archive::internal
