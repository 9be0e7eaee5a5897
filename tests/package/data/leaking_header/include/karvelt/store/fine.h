// A header that stands alone.
#ifndef KARVELT_STORE_FINE_H_
#define KARVELT_STORE_FINE_H_

namespace karvelt::store {

inline int fine() { return 1; }

}  // namespace karvelt::store

#endif  // KARVELT_STORE_FINE_H_
