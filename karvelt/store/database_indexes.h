// The indexes the registries' lookups need, beside the schema's tables.
#ifndef KARVELT_STORE_DATABASE_INDEXES_H_
#define KARVELT_STORE_DATABASE_INDEXES_H_

namespace karvelt::store {

class Connection;

// Creates every registry index that `connection` lacks. Runs inside the
// caller's transaction when one is open.
void create_indexes(Connection& connection);

// create_indexes on the node database, for databases made before an index
// existed. Stops with status -2 when the node database is missing.
void create_missing_indexes();

}  // namespace karvelt::store

#endif  // KARVELT_STORE_DATABASE_INDEXES_H_
