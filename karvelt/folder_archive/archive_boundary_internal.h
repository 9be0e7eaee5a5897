// Where the packer and the unpack meet libarchive's C interface: its error text, and the
// exceptions of our callbacks, which must not cross its frames. Not installed.
#ifndef KARVELT_FOLDER_ARCHIVE_ARCHIVE_BOUNDARY_INTERNAL_H_
#define KARVELT_FOLDER_ARCHIVE_ARCHIVE_BOUNDARY_INTERNAL_H_

#include <archive.h>

#include <exception>
#include <initializer_list>
#include <string>

namespace karvelt::folder_archive::internal {

// The error text of the first of `handles` that has one. libarchive leaves it unset after some
// failures (data that ends within the gzip header, say): then "unexplained archive failure".
std::string archive_error_text(std::initializer_list<archive*> handles);

// Runs the body of a libarchive callback. An exception it throws is kept, the callback answers
// ARCHIVE_FATAL, and the caller rethrows the exception once libarchive has returned.
class CallbackFailure {
 public:
  template <typename Body>
  la_ssize_t run(Body body) noexcept {
    try {
      return body();
    } catch (...) {
      failure_ = std::current_exception();
      return ARCHIVE_FATAL;
    }
  }

  // Rethrows the exception a callback met, if one did.
  void rethrow() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::exception_ptr failure_;
};

}  // namespace karvelt::folder_archive::internal

#endif  // KARVELT_FOLDER_ARCHIVE_ARCHIVE_BOUNDARY_INTERNAL_H_
