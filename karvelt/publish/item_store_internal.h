// What a publication does with the files of one item beyond naming them (store/data_store.h
// names them): the recovery of an interrupted insertion and the line that refuses a name. Not
// installed: only the publish sources include it.
#ifndef KARVELT_PUBLISH_ITEM_STORE_INTERNAL_H_
#define KARVELT_PUBLISH_ITEM_STORE_INTERNAL_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "karvelt/store/data_store.h"

namespace karvelt::publish::internal {

// Prints "#Error: cannot use the data name [<name>] (<why>)".
void print_refused_item_name(std::string_view name, std::string_view why);

// Finishes what an interrupted insertion of `files` left, given the row's counter start
// (`row_iv`, nullopt when the item has no row): the temporary encrypted from `row_iv` is renamed
// into place, because its row was committed; every other temporary of the name is removed,
// because its row never was. Each is settled by store::internal::settle_leftover_temporary:
// only a regular file of this process's user is ever renamed into place. REQUIRES: the caller
// holds the item's lock exclusively.
void recover_item_files(const store::ItemFiles& files, std::optional<std::int64_t> row_iv);

// Whether a temporary of `files` encrypted from `row_iv` waits to be renamed into place: an
// insertion committed its row and was stopped before the rename.
bool has_committed_temporary(const store::ItemFiles& files, std::int64_t row_iv);

}  // namespace karvelt::publish::internal

#endif  // KARVELT_PUBLISH_ITEM_STORE_INTERNAL_H_
