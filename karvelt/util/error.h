// Exceptions for failures that pass to the caller. One subclass per source.
//
// Threads: types and constants only: nothing here is shared between threads.
#ifndef KARVELT_UTIL_ERROR_H_
#define KARVELT_UTIL_ERROR_H_

#include <stdexcept>
#include <string>

namespace karvelt {

// Base of every exception the library throws on its own.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A cryptographic operation failed inside OpenSSL (key import, signing,
// encryption) or was refused by the caller-facing rules (key length, counter range).
class CryptoError : public Error {
 public:
  using Error::Error;
};

// Text or bytes that do not follow their format (hex digits, decimal numbers, gzip data).
class FormatError : public Error {
 public:
  using Error::Error;
};

// Compression or archive writing failed inside zlib or libarchive, or a file
// changed while it was being packed.
class ArchiveError : public Error {
 public:
  using Error::Error;
};

// A regular expression that the pattern engine refuses.
class RegexError : public Error {
 public:
  using Error::Error;
};

}  // namespace karvelt

#endif  // KARVELT_UTIL_ERROR_H_
