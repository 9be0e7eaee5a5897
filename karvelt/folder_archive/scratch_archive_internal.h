// The claim of one packing process on the scratch archive of a folder package. Not installed.
#ifndef KARVELT_FOLDER_ARCHIVE_SCRATCH_ARCHIVE_INTERNAL_H_
#define KARVELT_FOLDER_ARCHIVE_SCRATCH_ARCHIVE_INTERNAL_H_

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "karvelt/util/file_sink.h"
#include "karvelt/util/files.h"

namespace karvelt::folder_archive::internal {

// The extended attribute ("user." namespace) that carries a packer's token on its archive.
inline constexpr std::string_view kPackingAttribute = "karvelt.packing";

// A packer marks the scratch archive `<name>.tar.gz` as its own with the file
// `.<name>.tar.gz.packing` beside it, locked (flock) for as long as it runs: the
// marker appears before the archive and goes after it. The marker holds a random
// token, and the archive carries the same token in its extended attribute
// kPackingAttribute from before it has its name. An archive whose marker nobody
// holds, and which carries the marker's token, was left by a packer that was
// killed, and is taken over. Any other file of that name is somebody's own and is
// never touched: one without a marker, one without the token (a file made after
// the killed packer's archive was removed, even one that got its inode back), and
// every file on a file system that keeps no extended attributes.
class ScratchArchiveClaim {
 public:
  // Claims `archive` for this process, removing what a killed packer left. nullopt
  // when the name is taken: by a file that no packer left, or by a packer that
  // still runs. Throws std::filesystem::filesystem_error when the marker cannot be
  // made or read.
  static std::optional<ScratchArchiveClaim> take(const std::filesystem::path& archive);

  ScratchArchiveClaim(ScratchArchiveClaim&&) noexcept = default;
  ScratchArchiveClaim& operator=(ScratchArchiveClaim&&) = delete;
  ScratchArchiveClaim(const ScratchArchiveClaim&) = delete;
  ScratchArchiveClaim& operator=(const ScratchArchiveClaim&) = delete;
  // Removes the archive, then the marker.
  ~ScratchArchiveClaim();

  // Creates the archive, owner-only (0600 whatever the umask) and carrying the
  // claim's token, under a temporary name that it leaves only once marked; returns
  // the sink that writes it. nullopt when a file of the archive's name appeared
  // meanwhile; that file is left as it is.
  std::optional<util::FileSink> create_archive();

  const std::filesystem::path& marker() const { return marker_; }

 private:
  ScratchArchiveClaim(std::filesystem::path archive, std::filesystem::path marker,
                      util::FileDescriptor lock, std::string token);

  std::filesystem::path archive_;
  std::filesystem::path marker_;
  util::FileDescriptor lock_;
  std::string token_;
};

// Calls `left` with the name of each file in `folder` that a killed packer left there: a scratch
// archive and its marker once no packer holds the marker (in this order, while the caller keeps
// any packer from taking the name), an archive without a marker, and the temporaries of packers
// that no longer run. For a folder of scratch archives only, where every file is a packer's:
// its own archives are kept from the tokens' test, so that a file system without extended
// attributes leaves nothing there for good. Nothing when `folder` cannot be listed.
void visit_abandoned_packings(const std::filesystem::path& folder,
                              const std::function<void(const std::string& name)>& left);

// Removes what visit_abandoned_packings finds in `folder`; a file that cannot be removed stays
// for a later try.
void remove_abandoned_packings(const std::filesystem::path& folder);

}  // namespace karvelt::folder_archive::internal

#endif  // KARVELT_FOLDER_ARCHIVE_SCRATCH_ARCHIVE_INTERNAL_H_
