/*
 * Builds this node's introduction, judges the other side's, and makes and checks the signatures
 * that show who holds a key's private half. Signer and checker each rebuild the signed bytes with
 * proof_message, so a proof verifies only when both sides hold the same two introductions and
 * binding. An introduction has to get through introduction_refusal before proof_holds is asked
 * about it, as proof_holds imports the key with no handling of one that does not import.
 */
#include "karvelt/exchange/peer_identity.h"

#include "karvelt/crypto/identity_files.h"
#include "karvelt/crypto/identity_key.h"
#include "karvelt/crypto/passphrase_seal.h"
#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/exchange/peer_fields_internal.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/util/ip_address.h"
#include "karvelt/util/whole_number.h"

namespace karvelt::exchange {
namespace {

// Names the protocol and its revision, so that no signature made for another purpose with the
// same key can pass as a proof.
constexpr std::string_view kProofDomain = "karvelt exchange identity proof 2";

bool is_usable_key(const std::string& text) {
  try {
    const crypto::PkeyPtr key = crypto::public_key_from_text(text);
    // Another spelling of one key would be another node to the tables.
    return crypto::public_key_text(key.get()) == text && crypto::is_identity_key(key.get());
  } catch (const Error&) {
    return false;
  }
}

// The same rules as the node's own `ip` and `port` settings.
bool is_address(const PeerNode& node) {
  // Writing the number back refuses another spelling of a port: if "080" parses as 80, it comes
  // back as "80" and does not match.
  const std::optional<std::int64_t> port = util::parse_whole_number(node.port);
  return util::is_ip_address(node.ip) && port && util::is_port(*port) &&
         std::to_string(*port) == node.port;
}

void add_hello(FieldWriter& fields, const Hello& hello) {
  fields.text(hello.node.key).text(hello.node.ip).text(hello.node.port);
  fields.blob(hello.nonce).blob(hello.address_signature).text(hello.seen_ip);
}

bool address_signature_holds(const Hello& hello) {
  const PeerNode& node = hello.node;
  const crypto::PkeyPtr key = crypto::public_key_from_text(node.key);
  return crypto::verify_address_digest(crypto::_make_address_string(node.ip, node.port, node.key),
                                       hello.address_signature, key.get());
}

}  // namespace

Hello introduce_this_node(std::string seen_ip) {
  const std::optional<crypto::RsaKeyPair> keys = crypto::get_rsa_keypair(true);
  if (!keys) throw crypto::MissingIdentityError();
  // Its key text has to belong to the pair just loaded: the other side checks the signature below
  // against that text, and a mismatch earns kBadAddressSignature.
  PeerNode node = this_node();
  // Made before the return, which moves `node` away.
  Bytes signature =
      crypto::create_address_digest(keys->private_key.get(), node.ip, node.port, node.key);
  return {std::move(node), crypto::random_bytes(kNonceBytes), std::move(signature),
          std::move(seen_ip)};
}

std::optional<std::string> introduction_refusal(const Hello& hello, std::string_view own_key,
                                                const PeerChannel& channel) {
  const PeerNode& node = hello.node;
  if (node.key == own_key) return kSameIdentity;
  if (!is_usable_key(node.key)) return kUnusableKey;
  if (channel.certificate_key && *channel.certificate_key != node.key) return kNotCertificateKey;
  if (!is_address(node)) return kBadAddress;
  // Imports the key outside any try block, so it has to stay after is_usable_key.
  if (!address_signature_holds(hello)) return kBadAddressSignature;
  if (store::is_my_ip_port(node.ip, node.port) || store::ip_on_exclude_list(node.ip)) {
    return kRefusedAddress;
  }
  return std::nullopt;
}

Bytes proof_message(PeerRole signer, const ProofContext& context) {
  FieldWriter fields;
  // The role makes the two sides sign different bytes over one context, so an asker's signature
  // does not verify as an answerer's.
  fields.text(kProofDomain).text(signer == PeerRole::kAsker ? "asker" : "answerer");
  // The asker comes first whoever signs, since signer and checker must arrive at the same bytes.
  add_hello(fields, context.asker);
  add_hello(fields, context.answerer);
  fields.blob(context.binding);
  return fields.bytes();
}

Bytes prove_identity(PeerRole signer, const ProofContext& context) {
  const std::optional<crypto::RsaKeyPair> keys = crypto::get_rsa_keypair(true);
  if (!keys) throw crypto::MissingIdentityError();
  return crypto::create_digest(proof_message(signer, context), keys->private_key.get());
}

bool proof_holds(PeerRole signer, const ProofContext& context,
                 std::span<const std::uint8_t> signature) {
  const Hello& hello = signer == PeerRole::kAsker ? context.asker : context.answerer;
  const crypto::PkeyPtr key = crypto::public_key_from_text(hello.node.key);
  return crypto::verify_digest(proof_message(signer, context), key.get(), signature);
}

}  // namespace karvelt::exchange
