// Test support: one side of an exchange run by the library on a helper thread, the other side
// played by the test on its own thread over in-memory pipes, so that a hostile script can read
// what the library sends (its nonce) and answer it.
#ifndef KARVELT_TESTS_SUPPORT_SCRIPTED_PEER_H_
#define KARVELT_TESTS_SUPPORT_SCRIPTED_PEER_H_

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "karvelt/exchange/peer_frame.h"
#include "karvelt/exchange/peer_messages.h"
#include "karvelt/util/byte_sink.h"
#include "karvelt/util/byte_source.h"
#include "karvelt/util/bytes.h"

namespace karvelt::testing {

// The introduction of `node` with a nonce of `nonce` bytes, its address signed with `signer`
// (private-key text) as a node signs its own, and `seen_ip` as the ip it sees the other side at.
exchange::Hello signed_hello(const exchange::PeerNode& node, const std::string& signer,
                             std::uint8_t nonce, std::string seen_ip = {});

// Bytes appended on one thread and read on another; a read waits until bytes come or the pipe
// is closed, after which the rest is read and then the end. Appends never wait.
class MemoryPipe final : public util::ByteSource, public util::ByteSink {
 public:
  std::span<const std::uint8_t> next() override;
  void append(std::span<const std::uint8_t> bytes) override;
  void finish() override { close(); }
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Bytes buffer_;
  Bytes piece_;
  bool closed_ = false;
};

// The test's side of a conversation with a node side the library runs: what the script sends and
// reads, whatever carries it.
class PeerScript {
 public:
  PeerScript() = default;
  PeerScript(const PeerScript&) = delete;
  PeerScript& operator=(const PeerScript&) = delete;
  virtual ~PeerScript() = default;

  virtual exchange::FrameReader& reader() = 0;
  virtual util::ByteSink& out() = 0;
  // What the conversation is bound to (exchange/peer_identity.h): empty on a pipe.
  virtual const Bytes& binding() const = 0;
  // Ends the script's side and waits for the node side: the message of what ended it, or "" when
  // it ended as the protocol allows.
  virtual std::string finish() = 0;

  template <typename Message>
  void send(const Message& message) {
    exchange::send_message(out(), message);
  }
  void send_frame(exchange::FrameKind kind, const Bytes& payload) {
    exchange::write_frame(out(), kind, payload);
  }
  // The next message, which must be a Message; fails the test otherwise (and decodes an empty
  // payload).
  template <typename Message>
  Message expect() {
    return exchange::decode<Message>(expect_payload(Message::kKind));
  }

 private:
  Bytes expect_payload(exchange::FrameKind kind);
};

// Runs `node_side` (serve_peer, or a PeerSession's calls) on a helper thread, reading what the
// script writes to out() and writing what the script reads with reader(). The node side's output
// is closed when it returns or throws, so that the script's reads end.
class ScriptedPeer final : public PeerScript {
 public:
  using NodeSide = std::function<void(util::ByteSource& in, util::ByteSink& out)>;
  explicit ScriptedPeer(NodeSide node_side);
  ~ScriptedPeer() override;

  exchange::FrameReader& reader() override { return reader_; }
  util::ByteSink& out() override { return to_node_; }
  const Bytes& binding() const override { return binding_; }
  // The message of what the node side threw, or "" when it returned.
  std::string finish() override;

 private:
  MemoryPipe to_node_;
  MemoryPipe from_node_;
  exchange::FrameReader reader_{from_node_};
  const Bytes binding_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_SUPPORT_SCRIPTED_PEER_H_
