#include "karvelt/util/utf8.h"

#include <algorithm>
#include <cstdint>

namespace karvelt::util {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The same bytes as char: UTF-8 text in the type the rest of the code uses.
std::string bytes_of(const std::u8string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1Fu;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0Fu;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07u;
      minimum = 0x10000;
    } else {
      return false;
    }
    // A subtraction, since i is below the size here and the difference cannot wrap. It also keeps
    // text[i + k] in bounds for the loop below.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (!is_continuation(byte)) return false;
      code = (code << 6) | (byte & 0x3Fu);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80, and is refused. F4 90 80
    // 80 passes the lead test but decodes to 0x110000, so the upper bound refuses it.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) { return bytes_of(path.u8string()); }

std::string generic_path_to_utf8(const std::filesystem::path& path) {
  return bytes_of(path.generic_u8string());
}

std::string with_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace karvelt::util
