// TLS over a TCP socket of the platform layer: OpenSSL works on memory buffers, and every byte
// between them and the socket moves here, within the connection's time limits, so that no system
// call leaves util/ and no wait is unbounded. Not installed.
#ifndef KARVELT_TRANSPORT_TLS_CHANNEL_INTERNAL_H_
#define KARVELT_TRANSPORT_TLS_CHANNEL_INTERNAL_H_

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "karvelt/transport/limits.h"
#include "karvelt/transport/tls_context_internal.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/socket_internal.h"

namespace karvelt::transport::internal {

using util::internal::Clock;

enum class Side { kDialler, kAnswerer };

// One TLS connection of `ssl` over `socket`. `address` names the other side in every message.
// The handshake must finish within limits.handshake of `start`; after it, every wait for the
// other side ends after limits.wait, and nothing waits past limits.conversation from `start`.
// A limit that passes throws TransportTimeout; a TLS failure (an alert, bytes that are not TLS, a
// refused certificate) and a connection cut without TLS's own close throw TransportError. After
// a throw the channel must only be dropped.
class TlsChannel {
 public:
  TlsChannel(util::internal::Socket socket, SslPtr ssl, std::string address, const Limits& limits,
             Clock::time_point start);
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  void handshake(Side side);
  // The next bytes of the other side, valid until the next call; empty once the other side closed
  // the TLS connection.
  std::span<const std::uint8_t> read();
  // Sends all of `bytes` before it returns.
  void write(std::span<const std::uint8_t> bytes);
  // Tells the other side that nothing more comes, without waiting for its answer.
  void close();

  SSL* ssl() const { return ssl_.get(); }
  const std::string& address() const { return address_; }

 private:
  // Runs `operation` until it is done, moving bytes between the socket and OpenSSL; the
  // operation's result, 0 when the other side closed.
  template <typename Operation>
  int drive(Operation operation);
  void flush();
  void send_all(std::string_view data);
  // Waits for the other side's next bytes and hands them to OpenSSL.
  void fill();
  // Hands OpenSSL what the other side sent so far, without waiting; false when nothing came.
  bool receive_now();
  Clock::time_point wait_deadline() const;
  // A wait that ended at `deadline` (a wait_deadline()) gave up.
  [[noreturn]] void timed_out(Clock::time_point deadline) const;
  [[noreturn]] void cut() const;
  [[noreturn]] void fail();

  util::internal::Socket socket_;
  SslPtr ssl_;
  BIO* from_peer_ = nullptr;  // owned by ssl_
  BIO* to_peer_ = nullptr;    // owned by ssl_
  std::string address_;
  Limits limits_;
  Clock::time_point handshake_end_;
  Clock::time_point conversation_end_;
  bool handshaken_ = false;
  bool ended_ = false;
  // What read() hands out, which the caller may still be sending from while a write waits for the
  // other side's bytes; none while read() waits. What arrives, while bytes come.
  std::unique_ptr<std::uint8_t[]> plaintext_;
  std::unique_ptr<char[]> received_;
};

}  // namespace karvelt::transport::internal

#endif  // KARVELT_TRANSPORT_TLS_CHANNEL_INTERNAL_H_
