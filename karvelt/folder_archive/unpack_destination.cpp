#include <exception>
#include <system_error>

#include "karvelt/folder_archive/unpack_destination_internal.h"
#include "karvelt/util/beneath_internal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::folder_archive::internal {

namespace fs = std::filesystem;

UnpackDestination::UnpackDestination(const fs::path& dir) {
  // The missing folders on the way to `dir`, innermost first; a root is never made.
  std::vector<fs::path> missing;
  for (fs::path path = dir.has_filename() ? dir : dir.parent_path();
       path.has_relative_path() && !fs::exists(path); path = path.parent_path()) {
    missing.push_back(path);
  }
  try {
    for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
      // "x/." or "x/.." already exists once "x" is made: only what was made is recorded.
      if (fs::create_directory(*path)) made_.push_back(*path);
    }
    folder_ = util::open_folder(dir);
  } catch (const std::exception&) {
    remove_made();
    throw;
  }
}

UnpackDestination::~UnpackDestination() {
  folder_ = util::FileDescriptor();
  remove_made();
}

void UnpackDestination::remove_made() {
  for (auto path = made_.rbegin(); path != made_.rend(); ++path) {
    try {
      const fs::path parent = path->parent_path();
      util::remove_empty_folder(util::open_folder(parent.empty() ? fs::path(".") : parent),
                                util::path_to_utf8(path->filename()));
    } catch (const std::exception&) {
      // A folder that holds entries now (part of a failed move, another process's) stays, and so
      // do the folders around it; so does one that cannot be removed.
      break;
    }
  }
  made_.clear();
}

}  // namespace karvelt::folder_archive::internal
