/*
 * Wraps the socket layer's listener and hands out each accepted connection as an Incoming: the
 * socket, the address in two forms and the time of arrival. The connection is passed on
 * unauthenticated and unread.
 */
#include "karvelt/transport/listener.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "karvelt/transport/address_text_internal.h"
#include "karvelt/util/socket_internal.h"

namespace karvelt::transport {

Incoming::Incoming(std::unique_ptr<util::internal::Socket> socket, std::string ip,
                   std::string address, std::chrono::steady_clock::time_point arrived)
    : socket_(std::move(socket)),
      ip_(std::move(ip)),
      address_(std::move(address)),
      arrived_(arrived) {}
// Defaulted here and not in the header, where Socket is only declared: unique_ptr needs the
// complete type to destroy it.
Incoming::Incoming(Incoming&&) noexcept = default;
Incoming& Incoming::operator=(Incoming&&) noexcept = default;
Incoming::~Incoming() = default;

Listener::Listener(std::unique_ptr<util::internal::Listener> listener)
    : listener_(std::move(listener)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

Listener Listener::open(const std::string& ip, const std::string& port) {
  return Listener(
      std::make_unique<util::internal::Listener>(util::internal::Listener::open(ip, port)));
}

std::uint16_t Listener::port() const { return listener_->local().port; }

std::optional<Incoming> Listener::accept(std::chrono::milliseconds limit) const {
  const auto now = std::chrono::steady_clock::now();
  std::optional<util::internal::Accepted> accepted = listener_->accept(now + limit);
  if (!accepted) return std::nullopt;
  // The arrival time is read afresh after the wait. If a peer connects 4 seconds into a 10-second
  // limit, those 4 seconds do not count against its handshake.
  return Incoming(std::make_unique<util::internal::Socket>(std::move(accepted->socket)),
                  accepted->peer.ip,
                  internal::address_text(accepted->peer.ip, std::to_string(accepted->peer.port)),
                  std::chrono::steady_clock::now());
}

}  // namespace karvelt::transport
