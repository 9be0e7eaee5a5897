#include "karvelt/util/file_sink.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "karvelt/util/file_error_internal.h"

namespace karvelt::util {

FileSink FileSink::replacing(const std::filesystem::path& target,
                             const std::filesystem::path& temporary,
                             std::function<void()> before_rename, FileSinkOptions options) {
  return FileSink(
      create_for_writing(temporary, options.owner_only ? FileMode::kOwnerOnly : FileMode::kDefault),
      target, temporary, std::move(before_rename), true, options.replace);
}

FileSink FileSink::exclusive(const std::filesystem::path& target) {
  return exclusive(target, create_owner_only(target));
}

FileSink FileSink::exclusive(const std::filesystem::path& target, FileDescriptor created) {
  return FileSink(std::move(created), target, target, {}, false, false);
}

FileSink::FileSink(FileDescriptor fd, std::filesystem::path target, std::filesystem::path written,
                   std::function<void()> before_rename, bool durable, bool replace)
    : fd_(std::move(fd)),
      target_(std::move(target)),
      written_(std::move(written)),
      before_rename_(std::move(before_rename)),
      durable_(durable),
      replace_(replace),
      identity_(file_identity(fd_).value_or(FileIdentity{})) {}

FileSink::FileSink(FileSink&& other) noexcept
    : fd_(std::move(other.fd_)),
      target_(std::move(other.target_)),
      written_(std::move(other.written_)),
      before_rename_(std::move(other.before_rename_)),
      durable_(other.durable_),
      replace_(other.replace_),
      keep_(std::exchange(other.keep_, true)),
      identity_(other.identity_),
      size_(other.size_),
      written_back_(other.written_back_) {}

FileSink::~FileSink() {
  // Closed before the removal, which Windows refuses for an open file.
  fd_ = FileDescriptor();
  // A moved-from sink has keep_ set and no file of its own.
  if (!keep_) {
    std::error_code ignored;
    std::filesystem::remove(written_, ignored);
  }
}

void FileSink::append(std::span<const std::uint8_t> bytes) {
  if (!fd_.valid()) throw_file_error("cannot write to a finished file", written_, EBADF);
  write_all(fd_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            written_);
  size_ += bytes.size();
  // A durable file is flushed when it is finished anyway: asking for its bytes as they come lets
  // the device write while the next ones are made, instead of all of them in that flush.
  if (durable_ && size_ - written_back_ >= kWritebackStep) {
    start_writeback(fd_, written_back_, size_ - written_back_);
    written_back_ = size_;
  }
}

void FileSink::reserve(std::uint64_t length) {
  if (fd_.valid()) reserve_space(fd_, length);
}

void FileSink::finish() {
  if (!fd_.valid()) throw_file_error("cannot finish a finished file", written_, EBADF);
  if (durable_) sync_file(fd_, written_);
  fd_.close(written_);
  if (!durable_) {
    keep_ = true;
    return;
  }
  if (before_rename_) before_rename_();
  place();
  sync_folder(target_.parent_path());
}

void FileSink::place() {
  if (replace_) {
    keep_ = true;
    rename_replacing(written_, target_, "cannot rename into place");
    return;
  }
  // The temporary stays removable until it has its name.
  if (!rename_no_replace(written_, target_)) throw_file_error("cannot create", target_, EEXIST);
  keep_ = true;
}

}  // namespace karvelt::util
