#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "karvelt/crypto/openssl_ptr_internal.h"
#include "karvelt/transport/tls_channel_internal.h"
#include "karvelt/transport/transport_error.h"

namespace karvelt::transport::internal {
namespace {

using util::internal::Transfer;
using util::internal::Wait;

// The largest TLS record's plaintext.
constexpr std::size_t kPiece = 16384;
// A write goes out a few records at a time, a receive takes as much and a read hands out as
// much, so that a transfer costs a system call per few records and no buffer grows with what
// the caller hands over.
constexpr std::size_t kWritePiece = 4 * kPiece;
constexpr std::size_t kReadPiece = 4 * kPiece;
constexpr std::size_t kReceive = 4 * (kPiece + 256);

std::string milliseconds(std::chrono::milliseconds limit) {
  return std::to_string(limit.count()) + " ms";
}

crypto::internal::BioPtr memory_buffer() {
  crypto::internal::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) crypto::internal::throw_openssl("BIO_new");
  return bio;
}

}  // namespace

TlsChannel::TlsChannel(util::internal::Socket socket, SslPtr ssl, std::string address,
                       const Limits& limits, Clock::time_point start)
    : socket_(std::move(socket)),
      ssl_(std::move(ssl)),
      address_(std::move(address)),
      limits_(limits),
      handshake_end_(start + std::min(limits.handshake, limits.conversation)),
      conversation_end_(start + limits.conversation) {
  crypto::internal::BioPtr from_peer = memory_buffer();
  crypto::internal::BioPtr to_peer = memory_buffer();
  from_peer_ = from_peer.get();
  to_peer_ = to_peer.get();
  // From here on the SSL owns both buffers.
  SSL_set_bio(ssl_.get(), from_peer.release(), to_peer.release());
}

void TlsChannel::handshake(Side side) {
  if (side == Side::kDialler) {
    SSL_set_connect_state(ssl_.get());
  } else {
    SSL_set_accept_state(ssl_.get());
    // OpenSSL sets up its buffers of a handshake (some 50 KiB) at its first call: a peer that
    // connects and stays silent holds none of them.
    fill();
  }
  if (drive([](SSL* ssl) { return SSL_do_handshake(ssl); }) == 0) cut();
  handshaken_ = true;
}

std::span<const std::uint8_t> TlsChannel::read() {
  if (ended_) return {};
  // With nothing buffered, no read can give a byte before more arrive: they are taken in first,
  // and a connection that must wait for the other side's next message holds no buffer for it
  // meanwhile (what was handed out last is no longer valid).
  if (BIO_ctrl_pending(from_peer_) == 0 && SSL_has_pending(ssl_.get()) == 0 &&
      (SSL_get_shutdown(ssl_.get()) & SSL_RECEIVED_SHUTDOWN) == 0 && !receive_now()) {
    plaintext_.reset();
    fill();
  }
  if (!plaintext_) plaintext_ = std::make_unique_for_overwrite<std::uint8_t[]>(kReadPiece);
  std::size_t got = 0;
  if (drive([this, &got](SSL* ssl) {
        return SSL_read_ex(ssl, plaintext_.get(), kReadPiece, &got);
      }) == 0) {
    ended_ = true;
    return {};
  }
  // Whole records already taken in go out with the first, so that a transfer hands its reader a
  // few records at a time; a record not whole yet waits for the next read. Nothing more is
  // received here: what ends the connection must not take what this read already has.
  while (got < kReadPiece &&
         (BIO_ctrl_pending(from_peer_) > 0 || SSL_has_pending(ssl_.get()) == 1)) {
    std::size_t more = 0;
    ERR_clear_error();
    const int result = SSL_read_ex(ssl_.get(), plaintext_.get() + got, kReadPiece - got, &more);
    const int error = SSL_get_error(ssl_.get(), result);
    if (error == SSL_ERROR_NONE) {
      got += more;
      continue;
    }
    if (error == SSL_ERROR_ZERO_RETURN) ended_ = true;
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_ZERO_RETURN) fail();
    break;
  }
  // What reading made OpenSSL answer (a key update) goes out now.
  flush();
  return {plaintext_.get(), got};
}

void TlsChannel::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::span<const std::uint8_t> piece = bytes.first(std::min(bytes.size(), kWritePiece));
    std::size_t written = 0;
    if (drive([piece, &written](SSL* ssl) {
          return SSL_write_ex(ssl, piece.data(), piece.size(), &written);
        }) == 0) {
      cut();
    }
    bytes = bytes.subspan(written);
  }
}

void TlsChannel::close() {
  // 0: the close was sent and the other side's is not awaited; below 0 a failure.
  ERR_clear_error();
  if (SSL_shutdown(ssl_.get()) < 0) fail();
  flush();
}

template <typename Operation>
int TlsChannel::drive(Operation operation) {
  for (;;) {
    ERR_clear_error();
    const int result = operation(ssl_.get());
    switch (SSL_get_error(ssl_.get(), result)) {
      case SSL_ERROR_NONE:
        flush();
        return result;
      case SSL_ERROR_ZERO_RETURN:
        flush();
        return 0;
      case SSL_ERROR_WANT_READ:
        // What OpenSSL wrote must reach the other side before its answer can come.
        flush();
        fill();
        break;
      default:
        fail();
    }
  }
}

void TlsChannel::flush() {
  // Sent from the memory buffer itself, then emptied: send_all sends all of it or throws.
  char* data = nullptr;
  const long size = BIO_get_mem_data(to_peer_, &data);
  if (size <= 0) return;
  send_all(std::string_view(data, static_cast<std::size_t>(size)));
  if (BIO_reset(to_peer_) != 1) crypto::internal::throw_openssl("BIO_reset");
}

void TlsChannel::send_all(std::string_view data) {
  while (!data.empty()) {
    const Transfer sent = socket_.send_some(data);
    switch (sent.outcome) {
      case Transfer::Outcome::kMoved:
        data.remove_prefix(sent.bytes);
        break;
      case Transfer::Outcome::kWouldBlock:
        if (const Clock::time_point deadline = wait_deadline();
            !socket_.wait_for(Wait::kWritable, deadline)) {
          timed_out(deadline);
        }
        break;
      case Transfer::Outcome::kFailed:
        cut();
    }
  }
}

void TlsChannel::fill() {
  while (!receive_now()) {
    // A connection waiting for the other side holds no buffer for its bytes.
    received_.reset();
    if (const Clock::time_point deadline = wait_deadline();
        !socket_.wait_for(Wait::kReadable, deadline)) {
      timed_out(deadline);
    }
  }
}

bool TlsChannel::receive_now() {
  // Bytes keep coming during a transfer: a receive is tried before any wait, which would double
  // the system calls, but not past the limit that bounds the whole.
  if (const Clock::time_point limit = handshaken_ ? conversation_end_ : handshake_end_;
      Clock::now() >= limit) {
    timed_out(limit);
  }
  // Kept while bytes come, so that a transfer does not take and give back memory per receive.
  if (!received_) received_ = std::make_unique_for_overwrite<char[]>(kReceive);
  const Transfer received = socket_.receive_some(std::span(received_.get(), kReceive));
  if (received.outcome == Transfer::Outcome::kWouldBlock) return false;
  // The end of the TCP stream where TLS expects more: its own close never came.
  if (received.outcome == Transfer::Outcome::kFailed || received.bytes == 0) cut();
  // A memory buffer takes everything it is given.
  if (BIO_write(from_peer_, received_.get(), static_cast<int>(received.bytes)) !=
      static_cast<int>(received.bytes)) {
    crypto::internal::throw_openssl("BIO_write");
  }
  return true;
}

Clock::time_point TlsChannel::wait_deadline() const {
  if (!handshaken_) return handshake_end_;
  return std::min(Clock::now() + limits_.wait, conversation_end_);
}

void TlsChannel::timed_out(Clock::time_point deadline) const {
  if (!handshaken_) {
    throw TransportTimeout(address_ + " did not complete the TLS handshake within " +
                           milliseconds(limits_.handshake));
  }
  if (deadline == conversation_end_) {
    throw TransportTimeout("the conversation with " + address_ + " ran past its limit of " +
                           milliseconds(limits_.conversation));
  }
  throw TransportTimeout("the connection to " + address_ + " moved nothing for " +
                         milliseconds(limits_.wait));
}

void TlsChannel::cut() const { throw TransportError("the connection to " + address_ + " was cut"); }

void TlsChannel::fail() {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = ERR_reason_error_string(code);
  const std::string message = "the TLS connection with " + address_ +
                              " failed: " + (reason != nullptr ? reason : "no reason given");
  ERR_clear_error();
  // The alert that tells the other side why goes out if it can; the failure reported is this
  // one, whatever becomes of the alert.
  try {
    flush();
  } catch (const TransportError&) {
  }
  throw TransportError(message);
}

}  // namespace karvelt::transport::internal
