#include <system_error>

#include "karvelt/publish/item_store_internal.h"
#include "karvelt/util/console.h"
#include "karvelt/util/files.h"

namespace karvelt::publish::internal {

void print_refused_item_name(std::string_view name, std::string_view why) {
  util::print_line("#Error: cannot use the data name [" + std::string(name) + "] (" +
                   std::string(why) + ")");
}

void recover_item_files(const store::ItemFiles& files, std::optional<std::int64_t> row_iv) {
  bool changed = false;
  for (const auto& entry : std::filesystem::directory_iterator(files.folder())) {
    const auto start = files.temporary_start(entry.path().filename().string());
    if (!start) continue;
    // Only a regular file of this process's user can be what this node's own insertion wrote;
    // anything else found under a temporary's name was planted.
    if (start == row_iv && util::is_own_regular_file(entry.path())) {
      util::rename_replacing(entry.path(), files.item_file());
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
