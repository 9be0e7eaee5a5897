// The folder an unpack writes into, made when missing and removed again when the unpack fails.
// Not installed.
#ifndef KARVELT_FOLDER_ARCHIVE_UNPACK_DESTINATION_INTERNAL_H_
#define KARVELT_FOLDER_ARCHIVE_UNPACK_DESTINATION_INTERNAL_H_

#include <filesystem>
#include <vector>

#include "karvelt/util/files.h"

namespace karvelt::folder_archive::internal {

// Opens the folder `dir`, first making it and its missing parents. Unless kept, dropping it
// removes the folders it made again, deepest first, each only while it is empty: a failed unpack
// leaves the destination as it was. A folder that was there before is never removed.
class UnpackDestination {
 public:
  // Throws std::system_error when a folder cannot be made or `dir` cannot be opened, once the
  // folders made so far are removed again.
  explicit UnpackDestination(const std::filesystem::path& dir);
  UnpackDestination(const UnpackDestination&) = delete;
  UnpackDestination& operator=(const UnpackDestination&) = delete;
  ~UnpackDestination();

  const util::FileDescriptor& folder() const { return folder_; }

  // The unpack succeeded: the folders it made stay.
  void keep() { made_.clear(); }

 private:
  void remove_made();

  std::vector<std::filesystem::path> made_;  // outermost first
  util::FileDescriptor folder_;
};

}  // namespace karvelt::folder_archive::internal

#endif  // KARVELT_FOLDER_ARCHIVE_UNPACK_DESTINATION_INTERNAL_H_
