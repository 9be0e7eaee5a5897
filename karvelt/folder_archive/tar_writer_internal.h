// A GNU tar stream of file-system entries, written into a byte sink.
// Not installed: the folder packer and the publication benchmark include it.
#ifndef KARVELT_FOLDER_ARCHIVE_TAR_WRITER_INTERNAL_H_
#define KARVELT_FOLDER_ARCHIVE_TAR_WRITER_INTERNAL_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "karvelt/util/byte_sink.h"
#include "karvelt/util/files.h"

struct archive;
struct archive_entry;
struct archive_entry_linkresolver;

namespace karvelt::folder_archive::internal {

// Writes GNU tar entries to `out` as libarchive produces them (10240-byte records, two end
// blocks, padding to a whole record). Each entry is read from disk without following links:
// a regular file with its contents, a symbolic link as a link entry, a further path of a file
// already stored as a hard-link entry, a named pipe or device node as such; sockets and the
// file `skip` — the archive being written — are passed over. Each entry
// keeps mode, owner and group ids and names, size and modification time; member names are
// written as UTF-8. Throws ArchiveError when libarchive fails or a file shrinks while it is
// copied, std::filesystem::filesystem_error when a file cannot be read. `out` must outlive the
// writer; close() does not finish `out`.
class TarWriter {
 public:
  TarWriter(util::ByteSink& out, util::FileIdentity skip);
  TarWriter(const TarWriter&) = delete;
  TarWriter& operator=(const TarWriter&) = delete;
  ~TarWriter();

  // Returns the bytes of the entry's data: a regular file's size, 0 for any other entry and for
  // one passed over.
  std::uint64_t add(const std::filesystem::path& disk_path, const std::string& member_name);
  // Writes the end blocks and the padding.
  void close();

 private:
  struct Handles;
  void check(int rc, const char* what);
  // `file`: the open regular file whose bytes follow the header, nullptr for none.
  void write_entry(::archive_entry* entry, const util::FileDescriptor* file);

  util::ByteSink& out_;
  util::FileIdentity skip_;
  std::unique_ptr<Handles> handles_;
};

}  // namespace karvelt::folder_archive::internal

#endif  // KARVELT_FOLDER_ARCHIVE_TAR_WRITER_INTERNAL_H_
