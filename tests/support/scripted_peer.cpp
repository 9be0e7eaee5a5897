/*
 * Runs one side of a conversation on a helper thread while the test plays the other, over two
 * in-memory pipes. A mutex guards each pipe's buffer and a condition variable wakes its reader.
 * The script's pipe is closed before the thread is joined, because a node side still waiting for
 * input would keep the join from ending.
 */
#include "tests/support/scripted_peer.h"

#include <gtest/gtest.h>

#include <utility>

#include "karvelt/crypto/rsa_helper.h"

namespace karvelt::testing {

exchange::Hello signed_hello(const exchange::PeerNode& node, const std::string& signer,
                             std::uint8_t nonce, std::string seen_ip) {
  const crypto::PkeyPtr key = crypto::private_key_from_text(signer);
  return {node, Bytes(exchange::kNonceBytes, nonce),
          crypto::create_address_digest(key.get(), node.ip, node.port, node.key),
          std::move(seen_ip)};
}

std::span<const std::uint8_t> MemoryPipe::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !buffer_.empty() || closed_; });
  // Moving the bytes to piece_ keeps the returned span valid after the lock is released, until the
  // next call replaces them. A closed pipe with nothing left gives an empty span.
  piece_ = std::exchange(buffer_, {});
  return piece_;
}

void MemoryPipe::append(std::span<const std::uint8_t> bytes) {
  const std::lock_guard lock(mutex_);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  changed_.notify_all();
}

void MemoryPipe::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

// thread_ is declared last, so the pipes and failure_ exist before the thread uses them. failure_
// needs no lock, as it is read only after the join.
ScriptedPeer::ScriptedPeer(NodeSide node_side)
    : thread_([this, side = std::move(node_side)] {
        try {
          side(to_node_, from_node_);
        } catch (...) {
          failure_ = std::current_exception();
        }
        from_node_.close();
      }) {}

ScriptedPeer::~ScriptedPeer() {
  to_node_.close();
  if (thread_.joinable()) thread_.join();
}

Bytes PeerScript::expect_payload(exchange::FrameKind kind) {
  std::optional<exchange::Frame> frame = reader().next();
  if (!frame || frame->kind != kind) {
    ADD_FAILURE() << "expected frame " << static_cast<char>(kind) << ", got "
                  << (frame ? std::string(1, static_cast<char>(frame->kind)) : "the end");
    return {};
  }
  return std::move(frame->payload);
}

std::string ScriptedPeer::finish() {
  to_node_.close();
  if (thread_.joinable()) thread_.join();
  if (!failure_) return "";
  try {
    std::rethrow_exception(failure_);
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace karvelt::testing
