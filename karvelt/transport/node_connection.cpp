/*
 * Builds an authenticated TLS conversation with another node, either by dialling it or by
 * answering an Incoming. Both ways fill a State on the heap, create the channel over the socket,
 * and run authenticate before a NodeConnection exists, so a caller never holds one whose handshake
 * failed. authenticate also derives the binding. After that next, append and finish pass straight
 * to the channel, while peer_key and binding return what the handshake left in the State.
 */
#include "karvelt/transport/node_connection.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "karvelt/crypto/identity_key.h"
#include "karvelt/crypto/openssl_ptr_internal.h"
#include "karvelt/transport/address_text_internal.h"
#include "karvelt/transport/tls_channel_internal.h"
#include "karvelt/transport/tls_context_internal.h"
#include "karvelt/transport/transport_error.h"
#include "karvelt/util/key_tail.h"
#include "karvelt/util/socket_internal.h"

namespace karvelt::transport {
namespace {

using internal::Side;
using util::internal::Clock;

// Our own exporter label: keying material for no other use than the exchange's proofs.
constexpr std::string_view kBindingLabel = "EXPERIMENTAL karvelt exchange channel binding";

}  // namespace

struct NodeConnection::State {
  // Before the channel, whose SSL refers to it until it is dropped.
  internal::PeerCheck check;
  std::unique_ptr<internal::TlsChannel> channel;
  Bytes binding;

  // Runs the handshake and takes the other side's identity and the binding from it.
  void authenticate(Side side) {
    try {
      // The handshake comes first because the peer's key and the exported binding both depend on
      // it.
      channel->handshake(side);
    } catch (const TransportTimeout&) {
      // A timeout leaves unchanged, before the certificate questions below are put to a handshake
      // that merely ran out of time.
      throw;
    } catch (const TransportError&) {
      // The certificate check tells better than TLS's own "certificate verify failed" why.
      if (check.mismatch) {
        // Naming the tails of both keys lets the operator compare them. Reading pinned relies on
        // mismatch being set only where there is a pin.
        throw TransportError(channel->address() + " presented the key ending " +
                             std::string(util::key_tail(check.presented)) +
                             ", not the pinned key ending " +
                             std::string(util::key_tail(*check.pinned)));
      }
      if (SSL_get_verify_result(channel->ssl()) != X509_V_OK) {
        throw TransportError(channel->address() +
                             " did not present a self-signed certificate of an RSA key of at "
                             "least " +
                             std::to_string(crypto::kMinimumKeyBits) + " bits");
      }
      // Any other failure keeps its own message.
      throw;
    }
    // Both ends of one TLS session export the same bytes only if they use the same label, length
    // and context, here none. A change to the label or to kBindingBytes would therefore make nodes
    // with and without it disagree.
    binding.resize(kBindingBytes);
    crypto::internal::check_openssl(
        SSL_export_keying_material(channel->ssl(), binding.data(), binding.size(),
                                   kBindingLabel.data(), kBindingLabel.size(), nullptr, 0, 0),
        "SSL_export_keying_material");
  }
};

NodeConnection::NodeConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
NodeConnection::NodeConnection(NodeConnection&&) noexcept = default;
NodeConnection& NodeConnection::operator=(NodeConnection&&) noexcept = default;
NodeConnection::~NodeConnection() = default;

NodeConnection NodeConnection::dial(const std::string& host, const std::string& port,
                                    EVP_PKEY* identity, const std::optional<std::string>& pinned,
                                    const Limits& limits) {
  // Taken before the TCP connection is made, so that connecting uses up the same limits as the
  // handshake and the conversation. The connect deadline is the nearer of the two: 10 seconds with
  // the defaults, but 5 if conversation is set to 5 seconds.
  const Clock::time_point start = Clock::now();
  const std::string address = internal::address_text(host, port);
  const internal::SslCtxPtr context = internal::identity_context(identity);
  std::optional<util::internal::Socket> socket =
      util::internal::Socket::connect(host, port, util::internal::Family::kAny,
                                      start + std::min(limits.handshake, limits.conversation));
  if (!socket) throw TransportError("cannot connect to " + address);
  // On the heap, so that check keeps its address when the NodeConnection is moved: the SSL made
  // below refers to it. The pin has to be in place before the handshake that tests it.
  auto state = std::make_unique<State>();
  state->check.pinned = pinned;
  state->channel = std::make_unique<internal::TlsChannel>(
      std::move(*socket), internal::new_connection(context.get(), state->check), address, limits,
      start);
  state->authenticate(Side::kDialler);
  return NodeConnection(std::move(state));
}

NodeConnection NodeConnection::answer(Incoming incoming, EVP_PKEY* identity, const Limits& limits) {
  // The temporary TlsIdentity lasts until the call returns. A caller that answers many connections
  // can keep one and use the other overload, without building a context each time.
  return answer(std::move(incoming), TlsIdentity(identity), limits);
}

NodeConnection NodeConnection::answer(Incoming incoming, const TlsIdentity& identity,
                                      const Limits& limits) {
  // No pin is set here: who dialled is learned from peer_key afterwards. The limits run from the
  // Incoming's arrival, so one that waited 3 seconds before this call has 7 of a 10-second
  // handshake left.
  auto state = std::make_unique<State>();
  // The connection holds its own reference to the context.
  state->channel = std::make_unique<internal::TlsChannel>(
      std::move(*incoming.socket_), internal::new_connection(identity.context(), state->check),
      incoming.address_, limits, incoming.arrived_);
  state->authenticate(Side::kAnswerer);
  return NodeConnection(std::move(state));
}

// The reference points into the State, so it survives a move of the connection but not its
// destruction.
const std::string& NodeConnection::peer_key() const { return state_->check.presented; }

const Bytes& NodeConnection::binding() const { return state_->binding; }

const std::string& NodeConnection::address() const { return state_->channel->address(); }

std::span<const std::uint8_t> NodeConnection::next() { return state_->channel->read(); }

void NodeConnection::append(std::span<const std::uint8_t> bytes) { state_->channel->write(bytes); }

void NodeConnection::finish() { state_->channel->close(); }

}  // namespace karvelt::transport
