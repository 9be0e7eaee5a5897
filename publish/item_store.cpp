#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "publish/item_store_internal.h"
#include "util/console.h"
#include "util/files.h"

namespace karvelt::publish::internal {
namespace {

// A temporary that this node's own insertion could have written: a regular file of this
// process's user. Anything else found under a temporary's name was planted.
bool written_by_this_user(const std::filesystem::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

void print_refused_item_name(std::string_view name, std::string_view why) {
  util::print_line("#Error: cannot use the data name [" + std::string(name) + "] (" +
                   std::string(why) + ")");
}

void recover_item_files(const store::ItemFiles& files, std::optional<std::int64_t> row_iv) {
  bool changed = false;
  for (const auto& entry : std::filesystem::directory_iterator(files.folder())) {
    const auto start = files.temporary_start(entry.path().filename().string());
    if (!start) continue;
    if (start == row_iv && written_by_this_user(entry.path())) {
      std::filesystem::rename(entry.path(), files.item_file());
    } else {
      std::filesystem::remove(entry.path());
    }
    changed = true;
  }
  if (changed) util::sync_folder(files.folder());
}

bool has_committed_temporary(const store::ItemFiles& files, std::int64_t row_iv) {
  std::error_code error;
  return std::filesystem::exists(files.temporary_file(row_iv), error);
}

}  // namespace karvelt::publish::internal
