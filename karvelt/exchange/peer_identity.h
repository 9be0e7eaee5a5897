// What each side of an exchange proves before the other takes, offers or records anything under
// its key (docs/exchange.md, "What each side proves"): that the key it introduced can be spoken
// with, and that it holds that key's private half, by signing the other side's fresh nonce in a
// message bound to the conversation.
//
// Threads: calls may run on several threads at once: they keep no state between calls.
#ifndef KARVELT_EXCHANGE_PEER_IDENTITY_H_
#define KARVELT_EXCHANGE_PEER_IDENTITY_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "karvelt/crypto/identity_key.h"
#include "karvelt/exchange/peer_messages.h"
#include "karvelt/util/bytes.h"

namespace karvelt::exchange {

// The side that started the conversation asks; the other answers.
enum class PeerRole { kAsker, kAnswerer };

// The smallest modulus an introduced key may have.
inline constexpr int kMinimumKeyBits = crypto::kMinimumKeyBits;

// Why an introduction is refused, and the refusal of a proof.
inline constexpr const char* kSameIdentity = "both nodes have the same identity key";
inline constexpr const char* kUnusableKey =
    "the key introduced is not the public-key text of an RSA key of at least 2048 bits";
inline constexpr const char* kBadAddress =
    "the address introduced is not an IP address and a port from 1 to 65535";
inline constexpr const char* kRefusedAddress =
    "the address introduced is this node's own or one it excludes";
inline constexpr const char* kProofRefused =
    "the proof of identity does not verify with the key introduced";
inline constexpr const char* kNotCertificateKey =
    "the key introduced is not the key of the connection's certificate";
inline constexpr const char* kBadAddressSignature =
    "the signed address introduced does not verify with the key introduced";

// What the channel a conversation runs over tells about the other side. On a pipe (node folders
// on one machine) it tells nothing: the binding is empty, there is no certificate, and only the
// proof of identity stands for the key.
struct PeerChannel {
  // Keying material of the channel (a network transport's), signed into both proofs so that a
  // proof relayed into another channel fails; empty on a pipe.
  Bytes binding;
  // The public-key text of the other side's certificate, which its introduction must carry;
  // nullopt on a pipe.
  std::optional<std::string> certificate_key;
  // The ip at which this side sees the other (the host dialled, or the address a connection came
  // from), told to the other side in this side's introduction; empty when unknown.
  std::string seen_ip;
};

// This node's introduction: its key, its `ip` and `port` settings, a fresh nonce, its signed
// address (crypto::create_address_digest) and `seen_ip`. Throws crypto::MissingIdentityError when
// the node has no identity key pair.
Hello introduce_this_node(std::string seen_ip);

// Why the node whose public-key text is `own_key` does not speak with the one `hello` introduces
// over `channel`, tested in this order: it has that very key (a copy of this node's folder); its
// key text does not import as an RSA public key of at least kMinimumKeyBits, or is not that key's
// canonical public-key text; the channel has a certificate of another key; its ip is not an IP
// address literal (util::is_ip_address) or its port is not the decimal text of 1 to 65535; its
// address signature does not verify with its key (crypto::verify_address_digest); that address is
// this node's own `ip` and `port` or its ip is on exclude_ip_list (store::insert_node would not
// register the node, so no finger could be recorded for it). nullopt when none applies.
std::optional<std::string> introduction_refusal(const Hello& hello, std::string_view own_key,
                                                const PeerChannel& channel);

// One conversation as both proofs see it: both introductions, and what the transport binds the
// conversation to (empty on a pipe; a network transport gives keying material of its channel,
// so that a proof relayed into another channel fails).
struct ProofContext {
  Hello asker;
  Hello answerer;
  Bytes binding;
};

// The bytes `signer` signs: a domain text, the signer's role, both introductions (key, ip, port,
// nonce, address signature, seen ip; the asker's first) and the binding, each as one
// length-prefixed field.
Bytes proof_message(PeerRole signer, const ProofContext& context);

// This node's proof as `signer`: crypto::create_digest over proof_message with its private key.
// Throws crypto::MissingIdentityError when the node has no identity key pair.
Bytes prove_identity(PeerRole signer, const ProofContext& context);

// True when `signature` is `signer`'s proof in `context`, checked with the key that side
// introduced (which introduction_refusal has let through).
[[nodiscard]] bool proof_holds(PeerRole signer, const ProofContext& context,
                               std::span<const std::uint8_t> signature);

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_PEER_IDENTITY_H_
