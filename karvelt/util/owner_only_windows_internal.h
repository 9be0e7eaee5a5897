// Security attributes that make what is created with them the current user's alone: the Windows
// form of a 0600 file or a 0700 folder. Windows only; not installed.
#ifndef KARVELT_UTIL_OWNER_ONLY_WINDOWS_INTERNAL_H_
#define KARVELT_UTIL_OWNER_ONLY_WINDOWS_INTERNAL_H_

#include <windows.h>

#include "karvelt/util/handle_windows_internal.h"

namespace karvelt::util {

// Security attributes carrying the owner-only ACL; the descriptor lives as long as the object.
class OwnerOnly {
 public:
  // An ACL that grants the current user everything and nobody else anything, protected from the
  // folder's inherited entries; `inherit` passes it on to what is created in a folder. Not
  // valid() when the system cannot say who the user is.
  explicit OwnerOnly(bool inherit);
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  bool valid() const { return descriptor_ != nullptr; }
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  LocalMemory<void> descriptor_;
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_OWNER_ONLY_WINDOWS_INTERNAL_H_
