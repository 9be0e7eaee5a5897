// Item file measurement shared by the storage accounting and the listings.
#ifndef KARVELT_STORE_DATABASE_QUERY_STORAGE_INTERNAL_H_
#define KARVELT_STORE_DATABASE_QUERY_STORAGE_INTERNAL_H_

#include <cstdint>
#include <string_view>

namespace karvelt::store::internal {

// Bytes of "data/local/<name>.aes" in the working directory; 0 after printing
// "#Warning: database contains missing file [3]: <that path>" when it is missing.
std::int64_t owned_item_file_size(std::string_view name);

}  // namespace karvelt::store::internal

#endif  // KARVELT_STORE_DATABASE_QUERY_STORAGE_INTERNAL_H_
