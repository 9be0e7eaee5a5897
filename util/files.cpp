/*
 * Reads a whole file into a string, or replaces a file's content in one call, turning failures
 * into filesystem_error with the path the caller gave. Outside Windows, a replacement goes through
 * a sibling temporary file that is written, synced and closed before it is renamed over the
 * target. A failure at any of those steps removes the temporary and leaves the target as it was.
 */
#include "util/files.h"

#include <fcntl.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace karvelt::util {
namespace {

[[noreturn]] void throw_file_error(std::string_view what, const std::filesystem::path& file,
                                   int error) {
  throw std::filesystem::filesystem_error(std::string(what), file,
                                          std::error_code(error, std::generic_category()));
}

#ifndef _WIN32
// A fresh name beside `file`, unique within this process; O_EXCL guards
// against other processes.
std::filesystem::path temporary_sibling(const std::filesystem::path& file) {
  // Atomic, so threads writing the same file at once still get different names.
  static std::atomic<unsigned> counter{0};
  // Appended piece by piece: g++ 12 misreports a chain of operator+ here (-Wrestrict).
  std::string name = ".";
  name += file.filename().string();
  name += ".tmp-";
  name += std::to_string(::getpid());
  name += '-';
  // For "conf/a.txt", process 41 and counter 0 this gives "conf/.a.txt.tmp-41-0". Staying in the
  // same directory matters because rename cannot cross filesystems.
  name += std::to_string(counter++);
  return file.parent_path() / name;
}

void write_all(int fd, std::string_view content, const std::filesystem::path& file) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_file_error("cannot write", file, errno);
    }
    // write may take only part: if 4 of 10 bytes go out, the next pass sends the other 6.
    content.remove_prefix(static_cast<std::size_t>(n));
  }
}
#endif

}  // namespace

std::optional<std::string> read_file_if_exists(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    // exists also returns false when the check itself fails; only a clear ec means the file is
    // absent.
    if (ec) throw_file_error("cannot read", file, ec.value());
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  // Streams need not set errno, so EIO keeps the exception from carrying a code that means
  // success.
  if (!in) throw_file_error("cannot open", file, errno != 0 ? errno : EIO);
  try {
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw_file_error("cannot read", file, errno != 0 ? errno : EIO);
    return content;
  } catch (const std::ios_base::failure& error) {
    // libstdc++'s filebuf throws from a failed read(2) (a directory opens but
    // cannot be read); callers are promised a filesystem_error naming the file.
    throw std::filesystem::filesystem_error("cannot read", file, error.code());
  }
}

void write_file_replacing(const std::filesystem::path& file, std::string_view content,
                          FileMode mode) {
#ifndef _WIN32
  // The umask still narrows 0666, for example to 0644 under 022.
  const mode_t permissions = mode == FileMode::kOwnerOnly ? 0600 : 0666;
  const std::filesystem::path temporary = temporary_sibling(file);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
  // Nothing to unlink here: a file already bearing that name is not ours.
  if (fd < 0) throw_file_error("cannot create", file, errno);
  try {
    // The umask may have taken bits from 0600; owner-only means exactly 0600.
    if (mode == FileMode::kOwnerOnly && ::fchmod(fd, 0600) != 0) {
      throw_file_error("cannot set permissions of", file, errno);
    }
    write_all(fd, content, file);
    // Synced before the rename, so that after a crash the target's name does not lead to unwritten
    // data.
    if (::fsync(fd) != 0) throw_file_error("cannot write", file, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  // Outside the try block, so the handler cannot close the descriptor a second time.
  if (::close(fd) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    throw_file_error("cannot write", file, error);
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw_file_error("cannot replace", file, error);
  }
#else
  (void)mode;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // Checked after close, which flushes the buffer and can itself fail.
  if (!out) throw_file_error("cannot write", file, EIO);
#endif
}

}  // namespace karvelt::util
