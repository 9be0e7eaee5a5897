#include "cli/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>

#include "cli/command.h"
#include "publish/folder_package.h"
#include "util/c_free.h"

namespace karvelt::cli {
namespace {

using util::CFree;
using ReaderPtr = std::unique_ptr<archive, CFree<archive_read_free>>;
using WriterPtr = std::unique_ptr<archive, CFree<archive_write_free>>;

// libarchive's own checks, on top of which link targets are checked here.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                              ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                              ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

struct ReadContext {
  const NextChunk* next_chunk;
  std::exception_ptr failure;
};

la_ssize_t read_chunk(archive* /*reader*/, void* context, const void** buffer) {
  auto* read = static_cast<ReadContext*>(context);
  try {
    const std::span<const std::uint8_t> chunk = (*read->next_chunk)();
    *buffer = chunk.data();
    return static_cast<la_ssize_t>(chunk.size());
  } catch (...) {
    // An exception must not cross libarchive's C frames.
    read->failure = std::current_exception();
    return ARCHIVE_FATAL;
  }
}

// libarchive leaves its error text unset after some failures, e.g. data that ends within the
// gzip header.
std::string error_text(archive* handle) {
  const char* text = archive_error_string(handle);
  return text != nullptr ? text : "unexplained archive failure";
}

// A damaged header can leave an entry without a name; libarchive then gives none.
std::string entry_name(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) throw CommandError("not a folder package: an archive entry has no name");
  return name;
}

// True when `target`, taken from the folder of the entry `entry`, leaves the unpack folder.
bool leaves_folder(const std::filesystem::path& entry, const std::filesystem::path& target) {
  if (target.is_absolute()) return true;
  const std::filesystem::path landing = (entry.parent_path() / target).lexically_normal();
  return landing.empty() ? false : *landing.begin() == "..";
}

void check_links(archive_entry* entry, const std::string& path) {
  const char* symlink = archive_entry_symlink(entry);
  const char* hardlink = archive_entry_hardlink(entry);
  const bool out = (symlink != nullptr && leaves_folder(path, symlink)) ||
                   (hardlink != nullptr && leaves_folder("x", hardlink));
  if (out) {
    throw CommandError("refused archive entry \"" + path +
                       "\": its link points outside the folder");
  }
}

void copy_data(archive* reader, archive* writer, const std::string& path,
               const ReadContext& context) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return;
    if (status < ARCHIVE_WARN) {
      if (context.failure) std::rethrow_exception(context.failure);
      throw CommandError("cannot read \"" + path + "\": " + error_text(reader));
    }
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      throw CommandError("cannot write \"" + path + "\": " + error_text(writer));
    }
  }
}

// libarchive's no-overwrite mode only warns and skips the entry, which would report stale files
// as unpacked; an existing file is refused here instead. Existing folders are merged into.
void refuse_overwrite(archive_entry* entry, const std::filesystem::path& path) {
  std::error_code error;
  if (archive_entry_filetype(entry) != AE_IFDIR &&
      std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
    throw CommandError("will not overwrite existing file " +
                       std::filesystem::absolute(path).string() + " (use --force)");
  }
}

void unpack_entries(archive* reader, archive* writer, ReadContext& context, bool force) {
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) return;
    if (status < ARCHIVE_WARN) {
      if (context.failure) std::rethrow_exception(context.failure);
      throw CommandError("not a folder package: " + error_text(reader));
    }
    const std::string path = entry_name(entry);
    check_links(entry, path);
    if (!force) refuse_overwrite(entry, path);
    if (archive_write_header(writer, entry) < ARCHIVE_WARN) {
      throw CommandError("refused archive entry \"" + path + "\": " + error_text(writer));
    }
    copy_data(reader, writer, path, context);
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN) {
      throw CommandError("cannot finish \"" + path + "\": " + error_text(writer));
    }
  }
}

}  // namespace

void unpack_folder_package(const NextChunk& next_chunk, const std::filesystem::path& folder,
                           bool force) {
  std::filesystem::create_directories(folder);
  ReaderPtr reader(archive_read_new());
  WriterPtr writer(archive_write_disk_new());
  if (!reader || !writer) throw std::bad_alloc();
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(),
                                 kExtractFlags | (force ? 0 : ARCHIVE_EXTRACT_NO_OVERWRITE));
  archive_write_disk_set_standard_lookup(writer.get());

  ReadContext context{&next_chunk, nullptr};
  // The secure extraction checks work on relative entry paths, so the folder is entered; this
  // command runs one thread.
  const publish::cwd inside(folder);
  if (archive_read_open(reader.get(), &context, nullptr, read_chunk, nullptr) != ARCHIVE_OK) {
    if (context.failure) std::rethrow_exception(context.failure);
    throw CommandError("not a folder package: " + error_text(reader.get()));
  }
  unpack_entries(reader.get(), writer.get(), context, force);
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    throw CommandError("cannot finish unpacking: " + error_text(writer.get()));
  }
}

}  // namespace karvelt::cli
