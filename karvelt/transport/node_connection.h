// An authenticated, encrypted connection to another node (docs/network.md): TCP, TLS 1.3, each
// side's identity the key of the certificate it presents. It is the byte stream the exchange's
// conversation runs over (exchange::PeerSession, exchange::serve_peer), with binding() as that
// conversation's channel binding.
//
// Threads: a NodeConnection belongs to one thread at a time; connections may be dialled and
// answered on several threads at once, each with its own TLS state.
#ifndef KARVELT_TRANSPORT_NODE_CONNECTION_H_
#define KARVELT_TRANSPORT_NODE_CONNECTION_H_

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "karvelt/transport/limits.h"
#include "karvelt/transport/listener.h"
#include "karvelt/transport/tls_identity.h"
#include "karvelt/util/byte_sink.h"
#include "karvelt/util/byte_source.h"
#include "karvelt/util/bytes.h"

namespace karvelt::transport {

// The length of binding().
inline constexpr std::size_t kBindingBytes = 32;

// Both sides present a self-signed certificate made in memory from their identity key (an RSA
// private key, as crypto::get_rsa_keypair gives it); each takes the other's identity from the
// key of the certificate it is shown, and refuses any other certificate or chain, and a key that
// is not RSA of at least crypto::kMinimumKeyBits. Every failure throws TransportError
// (TransportTimeout for a limit that passed) with one line naming the other side's address, and
// a connection that threw must only be dropped.
class NodeConnection final : public util::ByteSource, public util::ByteSink {
 public:
  // Connects to `host` (a name, or an IPv4 or IPv6 literal; each address of a name tried in turn)
  // on the numeric `port` and authenticates both sides within limits.handshake. With a `pinned`
  // public-key text, a certificate of another key ends the connection within the handshake,
  // before any byte of the conversation: "ADDRESS presented the key ending TAIL, not the pinned
  // key ending TAIL", the tails util::key_tail of each key text. "cannot connect to
  // ADDRESS" when no address of `host` took the connection.
  static NodeConnection dial(const std::string& host, const std::string& port, EVP_PKEY* identity,
                             const std::optional<std::string>& pinned, const Limits& limits = {});
  // Authenticates `incoming` as the answering side within limits.handshake of its arrival: a
  // peer that sends no TLS, offers an older TLS, presents no acceptable certificate or does not
  // finish in time is refused.
  static NodeConnection answer(Incoming incoming, EVP_PKEY* identity, const Limits& limits = {});
  // The same with the certificate made once beforehand, as a listener answers every connection.
  static NodeConnection answer(Incoming incoming, const TlsIdentity& identity,
                               const Limits& limits = {});

  NodeConnection(NodeConnection&&) noexcept;
  NodeConnection& operator=(NodeConnection&&) noexcept;
  ~NodeConnection() override;

  // The other side's identity: the public-key text of its certificate's key.
  const std::string& peer_key() const;
  // Keying material exported from this TLS session, kBindingBytes long and the same on both
  // sides: the `binding` of the conversation's identity proofs, which a proof relayed from
  // another channel does not pass.
  const Bytes& binding() const;
  // "host:port" ("[ip]:port" for IPv6) of the other side, as messages name it.
  const std::string& address() const;

  // What the other side sends; empty once it ended the conversation with TLS's own close. A
  // connection cut without it throws TransportError.
  std::span<const std::uint8_t> next() override;
  // Sends all of `bytes` before it returns.
  void append(std::span<const std::uint8_t> bytes) override;
  // Tells the other side that nothing more comes (its reads end), without waiting for it.
  void finish() override;

 private:
  struct State;
  explicit NodeConnection(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace karvelt::transport

#endif  // KARVELT_TRANSPORT_NODE_CONNECTION_H_
