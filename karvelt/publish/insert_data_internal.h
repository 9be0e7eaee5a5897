// Observation seam of data insertion for crash tests. Not installed.
#ifndef KARVELT_PUBLISH_INSERT_DATA_INTERNAL_H_
#define KARVELT_PUBLISH_INSERT_DATA_INTERNAL_H_

#include <cstdint>
#include <string_view>

namespace karvelt::publish::internal {

// Called with the item's name and the counter range [start, end) of every encryption once that
// range is committed to the database and before its first byte is encrypted. nullptr (the
// default) calls nothing.
using ReservationObserver = void (*)(std::string_view name, std::int64_t start, std::int64_t end);
void set_reservation_observer(ReservationObserver observer);

}  // namespace karvelt::publish::internal

#endif  // KARVELT_PUBLISH_INSERT_DATA_INTERNAL_H_
