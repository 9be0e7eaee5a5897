// Files of the module directory opened one folder at a time from it: what is read of another
// node's folder (store::module_folder_is_foreign), whose folders on the way may be links planted
// to lead out of it. Not installed.
#ifndef KARVELT_STORE_MODULE_FOLDER_FILE_INTERNAL_H_
#define KARVELT_STORE_MODULE_FOLDER_FILE_INTERNAL_H_

#include <filesystem>
#include <optional>
#include <string_view>

#include "karvelt/util/files.h"

namespace karvelt::store {

// `file` opened for reading one name at a time from the module directory, never through a link
// and without waiting, when it lies beneath that directory; nullopt for a file elsewhere. An
// invalid descriptor when a folder on the way or the file itself is missing, a symbolic link or
// not what it should be (a folder, a regular file). Other failures throw
// std::filesystem::filesystem_error naming `what` and `file`.
std::optional<util::FileDescriptor> open_beneath_module_folder(const std::filesystem::path& file,
                                                               std::string_view what);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_MODULE_FOLDER_FILE_INTERNAL_H_
