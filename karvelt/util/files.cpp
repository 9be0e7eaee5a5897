#include "karvelt/util/files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/temporary_name_internal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::util {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

// Names longer than this are shortened in their temporaries' names, so that a temporary fits
// the file system's 255-byte name limit beside any file that itself fits it.
constexpr std::size_t kLongestNameKept = 64;

// 64-bit FNV-1a: the same text gives the same value in every build and process, so that a
// later run recognises the temporaries of an earlier one.
std::uint64_t stable_hash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::string temporary_prefix(const std::filesystem::path& file) {
  const std::string name = path_to_utf8(file.filename());
  // Appended piece by piece: g++ 12 misreports a chain of operator+ here (-Wrestrict).
  std::string prefix = ".";
  if (name.size() <= kLongestNameKept) {
    prefix += name;
  } else {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(stable_hash(name)));
    prefix.append(name, 0, kLongestNameKept / 2);
    prefix += '~';
    prefix += hash;
  }
  prefix += kTemporaryMark;
  return prefix;
}

}  // namespace

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close_descriptor(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Nothing can be done about a failed close here; callers that care call close().
FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) close_descriptor(fd_);
}

void FileDescriptor::close(const std::filesystem::path& file) {
  if (const int error = close_descriptor(std::exchange(fd_, -1)); error != 0) {
    throw_file_error("cannot write", file, error);
  }
}

std::optional<std::string> read_file_if_exists(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (ec) throw_file_error("cannot read", file, ec.value());
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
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

std::filesystem::path temporary_sibling(const std::filesystem::path& file) {
  return file.parent_path() / path_from_utf8(temporary_name(temporary_prefix(file)));
}

void remove_stale_temporaries(const std::filesystem::path& file) {
  const std::filesystem::path directory = file.parent_path().empty() ? "." : file.parent_path();
  const std::string prefix = temporary_prefix(file);
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(directory)) {
    // Only a regular file of this user can be what this node wrote: a link is never removed for
    // its target's sake, and what another user put there is theirs.
    if (left_by_ended_process(path_to_utf8(entry.path().filename()), prefix) &&
        is_own_regular_file(entry.path())) {
      std::filesystem::remove(entry.path());
    }
  }
}

std::vector<std::string> stale_temporaries_in(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (std::filesystem::directory_iterator entries(folder, error);
       !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = path_to_utf8(entries->path().filename());
    // The process id follows the last mark: the random part and a journal's suffix hold none.
    const std::size_t mark = name.rfind(kTemporaryMark);
    if (!name.starts_with('.') || mark == std::string::npos) continue;
    if (left_by_ended_process(name,
                              std::string_view(name).substr(0, mark + kTemporaryMark.size())) &&
        is_own_regular_file(entries->path())) {
      found.push_back(name);
    }
  }
  return found;
}

void write_file_replacing(const std::filesystem::path& file, std::string_view content,
                          FileMode mode) {
  const std::filesystem::path temporary = temporary_sibling(file);
  FileDescriptor fd;
  try {
    fd = create_for_writing(temporary, mode);
  } catch (const std::filesystem::filesystem_error& error) {
    // The temporary's name means nothing to the caller.
    throw_file_error("cannot create", file, error.code().value());
  }
  try {
    write_all(fd, content, file);
    sync_file(fd, file);
    fd.close(file);
    rename_replacing(temporary, file);
  } catch (...) {
    fd = FileDescriptor();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  sync_folder(file.parent_path());
}

}  // namespace karvelt::util
