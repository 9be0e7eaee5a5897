/*
 * Settles the temporaries that a stopped insertion left in an item's folder, using the row's
 * counter start to tell the committed one from the rest.
 */
#include <system_error>

#include "karvelt/publish/item_store_internal.h"
#include "karvelt/store/leftover_temporary_internal.h"
#include "karvelt/util/beneath_internal.h"
#include "karvelt/util/console.h"
#include "karvelt/util/files.h"
#include "karvelt/util/utf8.h"

namespace karvelt::publish::internal {

void print_refused_item_name(std::string_view name, std::string_view why) {
  util::print_line("#Error: cannot use the data name [" + std::string(name) + "] (" +
                   std::string(why) + ")");
}

void recover_item_files(const store::ItemFiles& files, std::optional<std::int64_t> row_iv) {
  const util::FileDescriptor folder = util::open_folder(files.folder());
  const std::string item_file = util::path_to_utf8(files.item_file().filename());
  bool changed = false;
  for (const std::string& entry : util::list_folder(folder)) {
    const std::optional<std::int64_t> start = files.temporary_start(entry);
    if (!start) continue;
    // With row_iv 640, a temporary starting at 640 passes true and one starting at 0 passes false.
    // Without a row, `start` equals nothing, so none counts as committed.
    store::internal::settle_leftover_temporary(folder, entry, item_file, start == row_iv);
    changed = true;
  }
  // One flush after the loop covers all the folder's changes.
  if (changed) util::flush_folder(folder);
}

bool has_committed_temporary(const store::ItemFiles& files, std::int64_t row_iv) {
  std::error_code error;
  // With the error code, a failed lookup answers false instead of throwing.
  return std::filesystem::exists(files.temporary_file(row_iv), error);
}

}  // namespace karvelt::publish::internal
