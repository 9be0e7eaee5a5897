// The indexes the registries' lookups need, beside the schema's tables.
//
// Threads: a call that takes a Connection runs on it, so on one thread at a time as a connection is
// used; the calls that take none open their own and may run on several threads at once.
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
