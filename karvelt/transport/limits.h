// The time limits of one connection to another node.
//
// Threads: a type only: nothing here is shared between threads.
#ifndef KARVELT_TRANSPORT_LIMITS_H_
#define KARVELT_TRANSPORT_LIMITS_H_

#include <chrono>

namespace karvelt::transport {

// Each limit that passes ends the connection with TransportTimeout. A peer that stops answering,
// stops reading or trickles bytes is dropped after at most one of them; a conversation that keeps
// moving is cut only by `conversation`.
struct Limits {
  // From the start of a dial (the TCP connection included) or of an answer until both sides are
  // authenticated: a peer that never finishes its handshake holds nothing longer.
  std::chrono::milliseconds handshake = std::chrono::seconds(10);
  // After the handshake, how long a read waits for the next bytes, and a write for the other side
  // to take what is being sent; the same default as the exchange's waits on a pipe.
  std::chrono::milliseconds wait = std::chrono::seconds(30);
  // From the start of the dial or answer to the end of the conversation: time enough to move a
  // large item file both ways over a slow link, yet a bound on what one peer can hold.
  std::chrono::milliseconds conversation = std::chrono::hours(4);
};

}  // namespace karvelt::transport

#endif  // KARVELT_TRANSPORT_LIMITS_H_
