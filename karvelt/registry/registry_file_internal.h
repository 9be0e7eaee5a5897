// Opening, checking, reading and writing address registry files: the one
// place that knows their on-disk format (docs/registry_file.md).
#ifndef KARVELT_REGISTRY_REGISTRY_FILE_INTERNAL_H_
#define KARVELT_REGISTRY_REGISTRY_FILE_INTERNAL_H_

#include <filesystem>
#include <optional>

#include "karvelt/store/address_map.h"
#include "karvelt/store/database_connection.h"

namespace karvelt::registry::internal {

enum class RegistryTable { kAddress, kOtherAddress };

// get_connection for a path taken relative to the working directory (not the
// module directory), so that the file tested for existence is the file opened.
std::optional<store::Connection> open_from_working_directory(const std::filesystem::path& file,
                                                             const store::OpenOptions& options);

enum class Access { kRead, kWrite };

// Opens the existing registry file `file` (relative to the working directory)
// with the defensive settings and kRegistryStepBudget, read-only for kRead;
// never creates it. Returns nullopt after the engine's message when the engine
// cannot open it; throws RegistryFileError when it is not a regular file, not
// an SQLite database in rollback-journal mode, or its schema holds anything but
// the two registry tables, sqlite_sequence and indexes.
std::optional<store::Connection> open_registry_file(const std::filesystem::path& file,
                                                    Access access);

// Throws RegistryFileError unless `table` is a plain rowid table with ordinary
// (not generated) columns id, pubkey, ip and port.
void require_registry_table(store::Connection& connection, RegistryTable table);

// The rows of `table` in table order as a map. Checks the table first and
// throws RegistryFileError past kMaxRegistryRows rows or for a value longer
// than kMaxRegistryValueBytes, or that is neither text, integer nor NULL.
store::AddressMap read_registry_table(store::Connection& connection, RegistryTable table);

// Replaces the rows of `table` by the entries of `map`, in map order, inside
// the connection's open transaction; row numbers continue.
// REQUIRES: a transaction is open on `connection`.
void replace_registry_table(store::Connection& connection, RegistryTable table,
                            const store::AddressMap& map);

}  // namespace karvelt::registry::internal

#endif  // KARVELT_REGISTRY_REGISTRY_FILE_INTERNAL_H_
