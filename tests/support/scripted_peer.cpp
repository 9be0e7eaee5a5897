#include "tests/support/scripted_peer.h"

#include <gtest/gtest.h>

#include <utility>

namespace karvelt::testing {

std::span<const std::uint8_t> MemoryPipe::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !buffer_.empty() || closed_; });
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
