// Where other nodes' connections arrive: a listening TCP socket, and the connections taken from
// it before they are authenticated (transport/node_connection.h does that).
//
// Threads: a Listener and an Incoming belong to one thread at a time; several may run on several
// threads at once.
#ifndef KARVELT_TRANSPORT_LISTENER_H_
#define KARVELT_TRANSPORT_LISTENER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace karvelt::util::internal {
class Listener;
class Socket;
}  // namespace karvelt::util::internal

namespace karvelt::transport {

// A TCP connection another node opened, with the address it came from; nothing of it is read
// yet. Move-only.
class Incoming {
 public:
  Incoming(Incoming&&) noexcept;
  Incoming& operator=(Incoming&&) noexcept;
  ~Incoming();

  // "ip:port" ("[ip]:port" for IPv6) of the other side.
  const std::string& address() const { return address_; }
  // The other side's IP address as its literal text, without the port.
  const std::string& ip() const { return ip_; }

 private:
  friend class Listener;
  friend class NodeConnection;
  Incoming(std::unique_ptr<util::internal::Socket> socket, std::string ip, std::string address,
           std::chrono::steady_clock::time_point arrived);

  std::unique_ptr<util::internal::Socket> socket_;
  std::string ip_;
  std::string address_;
  // The handshake's time limit counts from here.
  std::chrono::steady_clock::time_point arrived_;
};

class Listener {
 public:
  // Listens on `ip` (an IPv4 or IPv6 literal; "0.0.0.0" or "::" for every address of the family)
  // and the numeric `port`, 0 for one the system picks. Throws std::system_error with the
  // system's reason when it cannot (the port in use, an address not of this host).
  static Listener open(const std::string& ip, const std::string& port);

  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  // The port listened on: the one the system picked for 0.
  std::uint16_t port() const;
  // The next connection that arrives within `limit`; nullopt when none came.
  std::optional<Incoming> accept(std::chrono::milliseconds limit) const;

 private:
  explicit Listener(std::unique_ptr<util::internal::Listener> listener);

  std::unique_ptr<util::internal::Listener> listener_;
};

}  // namespace karvelt::transport

#endif  // KARVELT_TRANSPORT_LISTENER_H_
