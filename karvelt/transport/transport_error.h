// What ends a connection to another node before or during its conversation.
//
// Threads: types only: nothing here is shared between threads.
#ifndef KARVELT_TRANSPORT_TRANSPORT_ERROR_H_
#define KARVELT_TRANSPORT_TRANSPORT_ERROR_H_

#include "karvelt/util/error.h"

namespace karvelt::transport {

// The connection could not be made, its handshake failed, the other side is not the node
// expected, or the connection broke. The message is one line that names the other side's
// address.
class TransportError : public Error {
 public:
  using Error::Error;
};

// A time limit of the connection passed (transport/limits.h): the handshake's, a wait's or the
// whole conversation's.
class TransportTimeout : public TransportError {
 public:
  using TransportError::TransportError;
};

}  // namespace karvelt::transport

#endif  // KARVELT_TRANSPORT_TRANSPORT_ERROR_H_
