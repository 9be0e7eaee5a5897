// The node database's schema and default settings.
#ifndef KARVELT_STORE_GENERATE_DATABASE_H_
#define KARVELT_STORE_GENERATE_DATABASE_H_

namespace karvelt::store {

// Creates the node database (owner-only), its nine tables and the default
// settings, printing "Creating database:", "Creating tables:", "Database
// created." and "Default configuration values inserted, edit with -s.". When the
// file already exists, prints "The database already exists." and stops with
// status -1, leaving it untouched. When the engine cannot open it, prints
// "There were errors." and returns. Throws DatabaseError for a rejected statement.
void create_software_database();

// Replaces every setting by the thirteen defaults in one transaction; on a
// failed statement the previous settings stay. Prints "The database does not
// yet exists." when there is no node database, "There were errors." when it
// cannot be opened; nothing on success.
void set_database_default_values();

}  // namespace karvelt::store

#endif  // KARVELT_STORE_GENERATE_DATABASE_H_
