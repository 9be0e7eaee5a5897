// Storage accounting: the bytes of the shared and the owned files of the data
// store and of one owned item file.
//
// The data store is "./data/" in the working directory. A file under it is
// owned when its path text ("./data/" joined with the folders and the name by
// "/") begins with "./data/local", shared otherwise: a folder local2 or a file
// localcopy directly under data/ count as owned too.
//
// Every operation opens its own node-database connection and, when it writes,
// commits before it returns. When the node database is missing, each prints
// "The database does not exist. Try using generate_database" and stops with
// status -2. Statements the engine rejects throw DatabaseError.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection, and the engine's locks order the writers.
#ifndef KARVELT_STORE_DATABASE_QUERY_STORAGE_H_
#define KARVELT_STORE_DATABASE_QUERY_STORAGE_H_

#include <cstdint>

namespace karvelt::store {

// Bytes of the shared files under ./data/, walked top-down. Symbolic links
// (to files or folders) are neither counted nor entered; folders that cannot
// be read are passed over silently. A file that is gone when it is measured
// prints "#Warning: database contains missing file [1]: <path>" and counts 0.
// 0 without a data/ folder, and in another node's folder
// (module_folder_is_foreign) when ./data itself is a link.
std::int64_t get_shared_files_size();

// The same walk for the owned files; a file gone when measured prints
// "#Warning: database contains missing file [2]: <path>".
std::int64_t get_owned_files_size();

// Bytes of the item file "data/local/<name>.aes" (working directory) of owned
// item `data_id`. 0 without such an item, silently; 0 after printing
// "#Warning: database contains missing file [3]: data/local/<name>.aes" when
// the file is missing.
std::int64_t get_owned_file_size(std::int64_t data_id);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_DATABASE_QUERY_STORAGE_H_
