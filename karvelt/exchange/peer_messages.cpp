#include "karvelt/exchange/peer_messages.h"

#include "karvelt/store/configuration.h"
#include "karvelt/store/database_query_keys.h"

namespace karvelt::exchange {
PeerNode this_node() {
  const std::optional<store::HexKeyPair> keys = store::get_rsa_hex_keys();
  if (!keys) throw Error("the node has no identity key pair");
  const std::optional<store::Setting> ip = store::get_configuration_value("ip");
  const std::optional<store::Setting> port = store::get_configuration_value("port");
  return {keys->pubkey, ip ? store::setting_text(*ip) : "", port ? store::setting_text(*port) : ""};
}

Bytes encode_hello(const Hello& hello) {
  FieldWriter fields;
  fields.text(hello.node.key).text(hello.node.ip).text(hello.node.port).blob(hello.nonce);
  return fields.bytes();
}

Hello decode_hello(const Bytes& payload) {
  FieldReader fields(payload);
  Hello hello;
  hello.node.key = fields.text(kMaxKeyField);
  hello.node.ip = fields.text(kMaxAddressField);
  hello.node.port = fields.text(kMaxAddressField);
  hello.nonce = fields.blob(kNonceBytes);
  fields.end();
  if (hello.nonce.size() != kNonceBytes) {
    throw PeerProtocolError("the other side introduced itself without a nonce of 32 bytes");
  }
  return hello;
}

Bytes encode_proof(std::span<const std::uint8_t> signature) {
  return FieldWriter().blob(signature).bytes();
}

Bytes decode_proof(const Bytes& payload) {
  FieldReader fields(payload);
  Bytes signature = fields.blob(kMaxSignatureField);
  fields.end();
  return signature;
}

Bytes encode_copy_info(const CopyInfo& info) {
  FieldWriter fields;
  fields.text(info.owner_key).text(info.name).number(info.version).number(info.iv);
  fields.number(info.size).text(info.sha256.value_or(""));
  return fields.bytes();
}

CopyInfo decode_copy_info(const Bytes& payload) {
  FieldReader fields(payload);
  CopyInfo info;
  info.owner_key = fields.text(kMaxKeyField);
  info.name = fields.text(kMaxNameField);
  info.version = fields.number();
  info.iv = fields.number();
  info.size = fields.number();
  if (std::string sha256 = fields.text(64); !sha256.empty()) info.sha256 = std::move(sha256);
  fields.end();
  return info;
}

Bytes encode_reason(std::string_view reason) {
  return FieldWriter().text(reason.substr(0, kMaxReasonField)).bytes();
}

std::string decode_reason(const Bytes& payload) {
  FieldReader fields(payload);
  std::string reason = fields.text(kMaxReasonField);
  fields.end();
  return reason;
}

}  // namespace karvelt::exchange
