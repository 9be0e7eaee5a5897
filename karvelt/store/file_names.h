// The names of the node's own files and folders. Every file the node keeps (its database, its
// key pair, its registry and data store folders, the setup command's lock) is named here once;
// the code that reads or writes one takes its name from here.
//
// Threads: types and constants only: nothing here is shared between threads.
#ifndef KARVELT_STORE_FILE_NAMES_H_
#define KARVELT_STORE_FILE_NAMES_H_

#include <string_view>

namespace karvelt::store {

// The node database, in the module directory.
inline constexpr std::string_view kDatabaseFileName = "karvelt.db";

// The setup command's lock file, beside the node database. Not "karvelt.db.lock": SQLite's
// dot-file locking (the unix-dotfile VFS) takes that name for a lock of its own.
inline constexpr std::string_view kSetupLockFileName = "karvelt-setup.lock";

// The identity key pair as hex texts of its DER forms, in the working directory; the secret
// half is owner-only.
inline constexpr std::string_view kSecretKeyFileName = "secret_key";
inline constexpr std::string_view kPublicKeyFileName = "public_key";

// The folder of both kinds of address registry file, in the working directory, and their
// extension.
inline constexpr std::string_view kRegistryFolderName = "trans";
inline constexpr std::string_view kRegistryFileExtension = ".atf";

// The suffixes that make an item's companion items, which carry its address registry files:
// "<name>_tr" (translation) and "<name>_sub" (substitution). A user's publication may not take
// a name ending in either.
inline constexpr std::string_view kTranslationSuffix = "_tr";
inline constexpr std::string_view kSubstitutionSuffix = "_sub";

// The data store: `data/` holds one folder per owner; `local` is the folder of this node's own
// items (and the folder name get_folder gives for the node's own public key).
inline constexpr std::string_view kDataFolderName = "data";
inline constexpr std::string_view kOwnFolderName = "local";

// The owner-only scratch folder where folder packages are built, apart from the data store so
// that the storage accounting never counts a package being built.
inline constexpr std::string_view kPackingFolderName = "packing";

// The storage accounting walks the data store from the working directory, as text: every file
// under kStorageRoot is shared unless its path begins with kOwnedStoragePrefix (on the text
// alone, so "./data/local2/x" is owned too).
inline constexpr std::string_view kStorageRoot = "./data/";
inline constexpr std::string_view kOwnedStoragePrefix = "./data/local";

}  // namespace karvelt::store

#endif  // KARVELT_STORE_FILE_NAMES_H_
