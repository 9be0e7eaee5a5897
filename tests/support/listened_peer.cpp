/*
 * Runs both ends of one loopback connection: a helper thread accepts and answers as the node while
 * the constructing thread dials in and plays the script. The script's reads and writes pass
 * through wrappers that turn a transport error into an ended or ignored stream. finish() ends the
 * output, then joins the thread, and only then reads the failure the thread stored without a lock.
 */
#include "tests/support/listened_peer.h"

#include <chrono>
#include <utility>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/exchange/answer_node.h"
#include "karvelt/transport/transport_error.h"

namespace karvelt::testing {
namespace {

constexpr std::chrono::seconds kLimit{20};

transport::NodeConnection dial(const transport::Listener& listener, const std::string& key) {
  const crypto::PkeyPtr identity = crypto::private_key_from_text(key);
  return transport::NodeConnection::dial("127.0.0.1", std::to_string(listener.port()),
                                         identity.get(), std::nullopt);
}

}  // namespace

// Members are built in declared order: the listener has its system-chosen port before the dial
// asks for it, and the thread is already accepting when the dial starts.
ListenedPeer::ListenedPeer(const std::string& dialler_key)
    : listener_(transport::Listener::open("127.0.0.1", "0")),
      thread_([this] {
        std::optional<transport::Incoming> incoming = listener_.accept(kLimit);
        if (!incoming) {
          failure_ = "no connection came";
          return;
        }
        const transport::TlsIdentity identity(crypto::get_rsa_keypair()->private_key.get());
        failure_ = exchange::answer_node(std::move(*incoming), identity, {}).failure;
      }),
      connection_(dial(listener_, dialler_key)) {}

// A test that called finish() has joined the thread already, so nothing is finished twice.
ListenedPeer::~ListenedPeer() {
  if (thread_.joinable()) finish();
}

std::span<const std::uint8_t> ListenedPeer::CutAsEnd::next() {
  try {
    return source_.next();
  } catch (const transport::TransportError&) {
    return {};
  }
}

void ListenedPeer::LostAfterCut::append(std::span<const std::uint8_t> bytes) {
  if (cut_) return;
  try {
    sink_.append(bytes);
  } catch (const transport::TransportError&) {
    // Once set, later appends and the finish no longer reach the sink.
    cut_ = true;
  }
}

void ListenedPeer::LostAfterCut::finish() {
  if (cut_) return;
  try {
    sink_.finish();
  } catch (const transport::TransportError&) {
    cut_ = true;
  }
}

std::string ListenedPeer::finish() {
  out_.finish();
  if (thread_.joinable()) thread_.join();
  return failure_.value_or("");
}

}  // namespace karvelt::testing
