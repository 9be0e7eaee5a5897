// Files of the module directory opened as the untrusted input they are: in another node's folder
// (store::module_folder_is_foreign) one folder at a time from it, as its folders on the way may
// be links planted to lead out of it. Not installed.
#ifndef KARVELT_STORE_MODULE_FOLDER_FILE_INTERNAL_H_
#define KARVELT_STORE_MODULE_FOLDER_FILE_INTERNAL_H_

#include <filesystem>
#include <optional>
#include <string_view>

#include "karvelt/util/untrusted_file_internal.h"

namespace karvelt::store {

// `file` opened for reading, never through a final symbolic link and without waiting. In another
// node's folder a file beneath the module directory is opened one name at a time from there, and
// a link to any folder on the way counts as a link too; any other file is opened by
// util::open_untrusted_file. nullopt when the file or a folder on the way is missing, a symbolic
// link or not what it should be (a folder, a regular file). Other failures throw
// std::filesystem::filesystem_error naming `what` and `file`.
std::optional<util::OpenedFile> open_module_file(const std::filesystem::path& file,
                                                 std::string_view what);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_MODULE_FOLDER_FILE_INTERNAL_H_
