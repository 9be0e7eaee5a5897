#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "publish/scratch_archive_internal.h"

namespace karvelt::publish::internal {
namespace {

std::filesystem::path marker_of(const std::filesystem::path& archive) {
  return archive.parent_path() / ("." + archive.filename().string() + ".packing");
}

// A fresh marker, locked before it gets its name, so that no other process can
// ever see it unlocked while its packer runs.
std::optional<util::FileDescriptor> place_locked_marker(const std::filesystem::path& marker) {
  const std::filesystem::path temporary = util::temporary_sibling(marker);
  util::FileDescriptor fd = util::create_owner_only(temporary);
  ::flock(fd.get(), LOCK_EX);  // nobody else knows the file yet: this cannot wait
  if (util::rename_no_replace(temporary, marker)) return fd;
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  return std::nullopt;
}

// The lock of an existing marker whose packer no longer runs; nullopt while it
// runs, or when the marker went away meanwhile.
std::optional<util::FileDescriptor> take_over_marker(const std::filesystem::path& marker) {
  util::FileDescriptor fd(::open(marker.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  // The packer may have removed the marker between our open and our lock.
  struct stat held {};
  struct stat named {};
  if (::fstat(fd.get(), &held) != 0 || ::stat(marker.c_str(), &named) != 0 ||
      held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
    return std::nullopt;
  }
  return fd;
}

}  // namespace

std::optional<ScratchArchiveClaim> ScratchArchiveClaim::take(const std::filesystem::path& archive) {
  const std::filesystem::path marker = marker_of(archive);
  if (std::optional<util::FileDescriptor> fresh = place_locked_marker(marker)) {
    ScratchArchiveClaim claim(archive, marker, std::move(*fresh));
    if (!std::filesystem::exists(archive)) return claim;
    claim.archive_.clear();  // somebody's own file: the claim goes, the file stays
    return std::nullopt;
  }
  std::optional<util::FileDescriptor> abandoned = take_over_marker(marker);
  if (!abandoned) return std::nullopt;
  std::filesystem::remove(archive);  // what the killed packer wrote, whole or not
  return ScratchArchiveClaim(archive, marker, std::move(*abandoned));
}

ScratchArchiveClaim::ScratchArchiveClaim(std::filesystem::path archive,
                                         std::filesystem::path marker, util::FileDescriptor lock)
    : archive_(std::move(archive)), marker_(std::move(marker)), lock_(std::move(lock)) {}

ScratchArchiveClaim::~ScratchArchiveClaim() {
  if (!lock_.valid()) return;  // moved from
  // A destructor must not throw; what stays behind is taken over by the next packer.
  std::error_code ignored;
  if (!archive_.empty()) std::filesystem::remove(archive_, ignored);
  std::filesystem::remove(marker_, ignored);
}

}  // namespace karvelt::publish::internal
