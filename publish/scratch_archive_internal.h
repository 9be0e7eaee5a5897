// The claim of one packing process on the scratch archive of a folder package. Not installed.
#ifndef KARVELT_PUBLISH_SCRATCH_ARCHIVE_INTERNAL_H_
#define KARVELT_PUBLISH_SCRATCH_ARCHIVE_INTERNAL_H_

#include <filesystem>
#include <optional>

#include "util/files.h"

namespace karvelt::publish::internal {

// A packer marks the scratch archive `<name>.tar.gz` as its own with the file
// `.<name>.tar.gz.packing` beside it, locked (flock) for as long as it runs: the
// marker appears before the archive and goes after it. An archive whose marker
// nobody holds was left by a packer that was killed, and is taken over; an archive
// without a marker is somebody's own file and is never touched.
class ScratchArchiveClaim {
 public:
  // Claims `archive` for this process, removing what a killed packer left. nullopt
  // when the name is taken: by a file that no packer left, or by a packer that
  // still runs. Throws std::filesystem::filesystem_error when the marker cannot be
  // made.
  static std::optional<ScratchArchiveClaim> take(const std::filesystem::path& archive);

  ScratchArchiveClaim(ScratchArchiveClaim&&) noexcept = default;
  ScratchArchiveClaim& operator=(ScratchArchiveClaim&&) = delete;
  ScratchArchiveClaim(const ScratchArchiveClaim&) = delete;
  ScratchArchiveClaim& operator=(const ScratchArchiveClaim&) = delete;
  // Removes the archive, then the marker.
  ~ScratchArchiveClaim();

  const std::filesystem::path& marker() const { return marker_; }

 private:
  ScratchArchiveClaim(std::filesystem::path archive, std::filesystem::path marker,
                      util::FileDescriptor lock);

  std::filesystem::path archive_;
  std::filesystem::path marker_;
  util::FileDescriptor lock_;
};

}  // namespace karvelt::publish::internal

#endif  // KARVELT_PUBLISH_SCRATCH_ARCHIVE_INTERNAL_H_
