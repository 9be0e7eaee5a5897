// The staging folder of an unpack: entries are made there, then moved into the unpack folder
// in one pass, or removed. Not installed.
#ifndef KARVELT_FOLDER_ARCHIVE_STAGING_INTERNAL_H_
#define KARVELT_FOLDER_ARCHIVE_STAGING_INTERNAL_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "karvelt/util/error.h"
#include "karvelt/util/files.h"

namespace karvelt::folder_archive::internal {

// Runs `call`; a failure of the file system (std::system_error) becomes the ArchiveError
// "cannot write \"<name>\": <reason>".
template <typename Call>
auto on_disk(const std::string& name, Call call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::system_error& error) {
    throw ArchiveError("cannot write \"" + name + "\": " + error.code().message());
  }
}

// True for the names staging folders take (".karvelt-unpack.tmp-..."), which no archive entry
// may take at the top of the unpack folder.
bool is_staging_name(std::string_view name);

// Removes the staging folders in `dir` whose unpacking process no longer runs: what a killed
// unpack left. Only folders of this user go (a link or file of such a name stays); one that
// cannot be removed stays for a later try.
void remove_stale_staging(const util::FileDescriptor& dir);

// A fresh staging folder ".karvelt-unpack.tmp-<pid>-<random>" inside `dir`, mode 0700, removed with
// all it holds (never following a link) when dropped before finish(). `dir` must outlive it;
// `dir_name` names `dir` in messages.
class Staging {
 public:
  Staging(const util::FileDescriptor& dir, const std::string& dir_name);
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging();

  const util::FileDescriptor& folder() const { return folder_; }

  // Makes the whole staged tree durable at once, files and folders: nothing in it is flushed
  // as it is made.
  void flush();

  // Moves the staged entries into `dir` (whose absolute path is `dir_path`): a staged folder
  // is merged into a folder of the same name, any other entry renamed into place. Every
  // existing non-folder entry is refused before the first move unless `force`, which replaces
  // it (a link itself, never what it names); an existing folder is never replaced.
  void move_into(const std::filesystem::path& dir_path, bool force);

  // Removes the emptied staging folder and makes the moves, and the modes set since, durable.
  void finish();

 private:
  const util::FileDescriptor& dir_;
  std::string dir_name_;
  std::string name_;
  util::FileDescriptor folder_;
  bool finished_ = false;
};

}  // namespace karvelt::folder_archive::internal

#endif  // KARVELT_FOLDER_ARCHIVE_STAGING_INTERNAL_H_
