/*
 * Turns refusals into error numbers and gathers repeated positioned reads into one full buffer,
 * which read_prefix uses to load a file's start.
 */
#include <cerrno>

#include "karvelt/util/untrusted_file_internal.h"

namespace karvelt::util {

int refusal_error(Refusal refusal) {
  switch (refusal) {
    case Refusal::kMissing:
      return ENOENT;
    case Refusal::kLink:
      return ELOOP;
    case Refusal::kNotRegular:
      break;
  }
  return EINVAL;
}

std::size_t read_full_at(const FileDescriptor& fd, std::uint64_t offset,
                         std::span<std::uint8_t> out, const std::filesystem::path& file,
                         std::string_view what) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t n = read_at(fd, offset + done, out.subspan(done), file, what);
    // Zero bytes marks the end of the file; a short read merely moves the offset on for the next
    // turn.
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::string read_prefix(const FileDescriptor& fd, std::size_t limit,
                        const std::filesystem::path& file) {
  // The string is sized to the limit first so the read can fill it in place, then cut to the count
  // read: a 5-byte file with limit 16 gives 5 bytes.
  std::string content(limit, '\0');
  content.resize(read_full_at(fd, 0,
                              std::span(reinterpret_cast<std::uint8_t*>(content.data()), limit),
                              file, "cannot read"));
  return content;
}

}  // namespace karvelt::util
