// The look and the open of util/untrusted_file_internal.h on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/untrusted_file_internal.h"

namespace karvelt::util {
namespace {

// A missing name and, where links are refused, ELOOP (what O_NOFOLLOW gives for a final link,
// and a loop of links on the way) are refusals; any other error is a failure.
std::optional<Refusal> refusal_of(int error, FinalLink link) {
  if (error == ENOENT) return Refusal::kMissing;
  if (error == ELOOP && link == FinalLink::kRefuse) return Refusal::kLink;
  return std::nullopt;
}

}  // namespace

std::variant<OpenedFile, Refusal> open_untrusted_file(const std::filesystem::path& file,
                                                      FinalLink link, std::string_view what) {
  const bool refuse = link == FinalLink::kRefuse;
  struct stat info {};
  if ((refuse ? ::lstat(file.c_str(), &info) : ::stat(file.c_str(), &info)) != 0) {
    const int error = errno;
    if (const std::optional<Refusal> refusal = refusal_of(error, link)) return *refusal;
    throw_file_error(what, file, error);
  }
  if (S_ISLNK(info.st_mode)) return Refusal::kLink;
  if (!S_ISREG(info.st_mode)) return Refusal::kNotRegular;
  // The name may have been given to a link, a FIFO or a device since the look: the open neither
  // follows the link nor waits, and the type is asked again of what it opened.
  FileDescriptor fd(::open(
      file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (refuse ? O_NOFOLLOW : 0)));
  if (!fd.valid()) {
    const int error = errno;
    if (const std::optional<Refusal> refusal = refusal_of(error, link)) return *refusal;
    throw_file_error(what, file, error);
  }
  const std::optional<std::uint64_t> size = regular_file_size(fd, file, what);
  if (!size) return Refusal::kNotRegular;
  return OpenedFile{std::move(fd), *size};
}

}  // namespace karvelt::util
