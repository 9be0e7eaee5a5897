// The fields of the messages both sides of an exchange read and write (docs/exchange.md).
#ifndef KARVELT_EXCHANGE_PEER_MESSAGES_H_
#define KARVELT_EXCHANGE_PEER_MESSAGES_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "karvelt/exchange/copy_info.h"
#include "karvelt/exchange/peer_frame.h"
#include "karvelt/util/bytes.h"

namespace karvelt::exchange {

// Bounds of the fields; longer ones end the conversation.
inline constexpr std::size_t kMaxKeyField = 8192;
inline constexpr std::size_t kMaxNameField = 4096;
inline constexpr std::size_t kMaxAddressField = 256;
inline constexpr std::size_t kMaxReasonField = 1024;
// A signature is as long as the key's modulus; OpenSSL signs with none above 16384 bits.
inline constexpr std::size_t kMaxSignatureField = 2048;
// The nonce each side introduces itself with, for the other side to sign.
inline constexpr std::size_t kNonceBytes = 32;

// A node as it introduces itself: its public-key text and the address of its settings.
struct PeerNode {
  std::string key;
  std::string ip;
  std::string port;
};

// An introduction: the node and the fresh random nonce it asks the other side to sign.
struct Hello {
  PeerNode node;
  Bytes nonce;
};

// The node this process serves, from its key pair and its `ip` and `port` settings.
PeerNode this_node();

Bytes encode_hello(const Hello& hello);
// Only the shape is checked here (a nonce of exactly kNonceBytes among it); whether the node can
// be spoken with is introduction_refusal's (exchange/peer_identity.h).
Hello decode_hello(const Bytes& payload);

Bytes encode_proof(std::span<const std::uint8_t> signature);
Bytes decode_proof(const Bytes& payload);

Bytes encode_copy_info(const CopyInfo& info);
// Only the shape is checked here; the holder checks the meaning (receive_held_copy).
CopyInfo decode_copy_info(const Bytes& payload);

// A payload of one reason field.
Bytes encode_reason(std::string_view reason);
std::string decode_reason(const Bytes& payload);

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_PEER_MESSAGES_H_
