// The one deleter for C handles held in std::unique_ptr.
//
// Threads: types and constants only: nothing here is shared between threads.
#ifndef KARVELT_UTIL_C_FREE_H_
#define KARVELT_UTIL_C_FREE_H_

namespace karvelt::util {

// Calls the C library's free function F on the handle:
// std::unique_ptr<archive, CFree<archive_write_free>>. Pointer-sized, as F is part of the type.
// Every owned C handle is held so. A header that keeps the C library's own header out declares
// the function that lets the handle go beside the owner's type and names that as F.
template <auto F>
struct CFree {
  void operator()(auto* p) const { F(p); }
};

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_C_FREE_H_
