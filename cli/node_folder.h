// The node folder a call works in, and paths the operator typed.
#ifndef KARVELT_CLI_NODE_FOLDER_H_
#define KARVELT_CLI_NODE_FOLDER_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace karvelt::cli {

// Remembers the directory the command was started from; call once before enter_node_folder.
void remember_invocation_directory();

// `path` as the operator meant it: a relative path is taken from the directory the command was
// started from, whatever the node folder is. Normalised, without a trailing separator.
std::filesystem::path user_path(const std::filesystem::path& path);
// user_path of a path typed as UTF-8 text, as the arguments of the command line are.
std::filesystem::path typed_path(std::string_view text);

// The node folder a call works in unless --node names one: $KARVELT_NODE when it is set and not
// empty, else the current directory (".").
std::string node_folder_from_environment();

// Makes `folder` the module directory and the working directory of this process. Throws
// CommandError, creating nothing, when the folder holds no node database.
void enter_node_folder(const std::filesystem::path& folder);

// Makes `folder` the module directory and the working directory like enter_node_folder, but
// without requiring a node database: for the import of a recovery bundle, which may make the
// node. A missing folder is created owner-only.
void enter_folder_for_new_node(const std::filesystem::path& folder);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_NODE_FOLDER_H_
