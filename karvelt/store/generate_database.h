// The node database's schema and default settings.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection, and the engine's locks order the writers.
#ifndef KARVELT_STORE_GENERATE_DATABASE_H_
#define KARVELT_STORE_GENERATE_DATABASE_H_

namespace karvelt::store {

// Creates the node database (owner-only), its nine tables, the digest and challenge tables and the
// default settings, printing "Creating database:", "Creating tables:", "Database created." and
// "Default configuration values inserted, edit with -s.". All of it is built in one transaction in
// a temporary file beside the database and then placed under the database's name, so the node
// database exists only complete. When a non-empty file already exists (checked first, and again
// when placing: another process may have placed one meanwhile), prints "The
// database already exists." and stops with status -1, leaving it untouched; an
// empty file counts as no database and is replaced. When the temporary file
// cannot be created or opened, prints the reason and "There were errors." and
// returns. Throws DatabaseError for a rejected statement, filesystem_error
// when the finished file cannot be placed.
void create_software_database();

// Replaces every setting by the thirteen defaults in one transaction; on a
// failed statement the previous settings stay. Prints "The database does not
// yet exists." when there is no node database, "There were errors." when it
// cannot be opened; nothing on success.
void set_database_default_values();

}  // namespace karvelt::store

#endif  // KARVELT_STORE_GENERATE_DATABASE_H_
