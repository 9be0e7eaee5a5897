/*
 * Supplies the libarchive reason that ends a thrown error's message.
 */
#include "karvelt/folder_archive/archive_boundary_internal.h"

namespace karvelt::folder_archive::internal {

std::string archive_error_text(std::initializer_list<archive*> handles) {
  for (archive* handle : handles) {
    // Copied into a string, since the text dies with its handle.
    if (const char* text = archive_error_string(handle); text != nullptr) return text;
  }
  return "unexplained archive failure";
}

}  // namespace karvelt::folder_archive::internal
