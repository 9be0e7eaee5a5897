// Test support: the node of this process answering one connection as a listener answers it
// (exchange::answer_node over loopback TLS, on a helper thread), the other side played by the
// test through the dialled connection, so that the script tables of the holder run against the
// listener as against a pipe.
#ifndef KARVELT_TESTS_SUPPORT_LISTENED_PEER_H_
#define KARVELT_TESTS_SUPPORT_LISTENED_PEER_H_

#include <optional>
#include <string>
#include <thread>

#include "karvelt/transport/listener.h"
#include "karvelt/transport/node_connection.h"
#include "tests/support/scripted_peer.h"

namespace karvelt::testing {

class ListenedPeer final : public PeerScript {
 public:
  // Dials the node's listener with `dialler_key` (private-key text) as the script's identity.
  explicit ListenedPeer(const std::string& dialler_key);
  ~ListenedPeer() override;

  exchange::FrameReader& reader() override { return reader_; }
  util::ByteSink& out() override { return out_; }
  const Bytes& binding() const override { return connection_.binding(); }
  // The failure answer_node told, or "".
  std::string finish() override;

 private:
  // A node side that dropped the connection ends the script's reads, as a closed pipe does.
  class CutAsEnd final : public util::ByteSource {
   public:
    explicit CutAsEnd(util::ByteSource& source) : source_(source) {}
    std::span<const std::uint8_t> next() override;

   private:
    util::ByteSource& source_;
  };
  // What the script sends after the node side has gone is lost, as a closed pipe takes it.
  class LostAfterCut final : public util::ByteSink {
   public:
    explicit LostAfterCut(util::ByteSink& sink) : sink_(sink) {}
    void append(std::span<const std::uint8_t> bytes) override;
    void finish() override;

   private:
    util::ByteSink& sink_;
    bool cut_ = false;
  };

  transport::Listener listener_;
  std::optional<std::string> failure_;
  std::thread thread_;
  transport::NodeConnection connection_;
  CutAsEnd in_{connection_};
  LostAfterCut out_{connection_};
  exchange::FrameReader reader_{in_};
};

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_SUPPORT_LISTENED_PEER_H_
