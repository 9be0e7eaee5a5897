// Files written through the byte-sink seam without ever leaving a partial file.
//
// Threads: an object is used by one thread at a time; separate objects may be used on several
// threads at once.
#ifndef KARVELT_UTIL_FILE_SINK_H_
#define KARVELT_UTIL_FILE_SINK_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "karvelt/util/byte_sink.h"
#include "karvelt/util/files.h"

namespace karvelt::util {

// How a file sink creates the file it writes.
struct FileSinkOptions {
  // Mode 0600 whatever the umask, from the first byte on (else 0666 less the umask).
  bool owner_only = false;
  // false: finish() never replaces an existing target; it throws filesystem_error with EEXIST
  // instead and removes the temporary.
  bool replace = true;
};

// A file sink. Two forms:
//
// replacing(target, temporary, before_rename, options): bytes go to `temporary`, beside `target`,
// which must not exist yet: it is created as create_for_writing does, never through a link.
// finish() flushes it to disk, runs `before_rename` (for instance the commit that makes the new
// file the valid one), renames it over `target` and flushes the folder. When the sink is dropped
// before `before_rename` succeeded, the temporary is removed; once `before_rename` has returned,
// the temporary is left for a later recovery even if the rename fails, since the caller has already
// declared it valid.
//
// exclusive(target): bytes go straight to `target`, which must not exist yet (the creation
// fails with EEXIST otherwise, atomically against other processes). It is created owner-only
// (0600 whatever the umask), since a scratch file holds data before it is encrypted. finish()
// closes it; a sink dropped unfinished removes it. For scratch files that live only as long as
// their caller. exclusive(target, created) is the same for a file the caller has just created
// at `target` (for instance with create_owner_only, to mark it before a byte is written).
//
// Errors throw std::filesystem::filesystem_error naming the file. Move-only.
class FileSink final : public ByteSink {
 public:
  static FileSink replacing(const std::filesystem::path& target,
                            const std::filesystem::path& temporary,
                            std::function<void()> before_rename = {}, FileSinkOptions options = {});
  static FileSink exclusive(const std::filesystem::path& target);
  static FileSink exclusive(const std::filesystem::path& target, FileDescriptor created);

  FileSink(FileSink&& other) noexcept;
  FileSink& operator=(FileSink&&) = delete;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override;

  void append(std::span<const std::uint8_t> bytes) override;
  void finish() override;
  // Before the first append: the file will take about `length` bytes, for which the file system
  // may set room aside at once (util::reserve_space). The file still holds only what is appended.
  void reserve(std::uint64_t length);

  // The file being written (to recognise it in a directory walk).
  FileIdentity identity() const { return identity_; }

 private:
  FileSink(FileDescriptor fd, std::filesystem::path target, std::filesystem::path written,
           std::function<void()> before_rename, bool durable, bool replace);
  void place();

  FileDescriptor fd_;  // invalid once finished
  std::filesystem::path target_;
  std::filesystem::path written_;  // the file the bytes go to: the temporary or the target
  std::function<void()> before_rename_;
  bool durable_;
  bool replace_;
  bool keep_ = false;  // set once the written file must survive the sink
  FileIdentity identity_;
  std::uint64_t size_ = 0;          // bytes appended
  std::uint64_t written_back_ = 0;  // bytes whose writing to the device was asked for
};

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_FILE_SINK_H_
