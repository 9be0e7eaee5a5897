#include "karvelt/util/printable_text.h"

#include <cstdint>
#include <span>

#include "karvelt/util/hex_internal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::util {
namespace {

void append_escape(std::string& out, std::string_view prefix, std::uint8_t byte) {
  out += prefix;
  out += to_hex(std::span(&byte, 1));
}

// The length of the UTF-8 sequence `lead` begins, 0 for a byte that begins none.
std::size_t sequence_length(std::uint8_t lead) {
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

}  // namespace

std::string printable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      append_escape(out, "\\x", byte);
      ++i;
      continue;
    }
    if (byte < 0x80) {
      out += text[i++];
      continue;
    }
    const std::size_t length = sequence_length(byte);
    const std::string_view sequence = text.substr(i, length);
    if (length == 0 || sequence.size() < length || !is_valid_utf8(sequence)) {
      append_escape(out, "\\x", byte);
      ++i;
      continue;
    }
    const auto second = static_cast<std::uint8_t>(sequence[1]);
    if (byte == 0xc2 && second < 0xa0) {
      append_escape(out, "\\u00", second);  // U+0080 to U+009F: 0xc2 then the code point's byte
    } else {
      out += sequence;
    }
    i += length;
  }
  return out;
}

}  // namespace karvelt::util
