// gunzip over untrusted bytes, with and without an output limit. The first two input bytes give
// the limit (0 to 65535), the rest is the gzip data. Properties: any bytes come back from their
// own gzip; a limited gunzip never returns more than its limit, and it accepts exactly what the
// unlimited one accepts within that limit, with the same result.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "karvelt/util/error.h"
#include "karvelt/util/helpers.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using karvelt::Bytes;

std::optional<Bytes> try_gunzip(std::span<const std::uint8_t> bytes,
                                std::optional<std::uint64_t> limit) {
  try {
    return karvelt::util::gunzip(bytes, limit);
  } catch (const karvelt::FormatError&) {
    return std::nullopt;
  }
}

void check_round_trip(std::span<const std::uint8_t> bytes) {
  using karvelt::fuzz::check;
  const Bytes original(bytes.begin(), bytes.end());
  const Bytes packed = karvelt::util::gzip(bytes);
  check(karvelt::util::gunzip(packed) == original, "gzip round trip lost bytes");
  check(try_gunzip(packed, original.size()) == original, "round trip refused at its own size");
  if (!original.empty()) {
    check(!try_gunzip(packed, original.size() - 1), "output past the limit accepted");
    const std::span<const std::uint8_t> cut(packed.data(), packed.size() - 1);
    check(!try_gunzip(cut, std::nullopt), "member without its last byte accepted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using karvelt::fuzz::check;
  if (size < 2) return 0;
  const std::uint64_t limit = data[0] | static_cast<std::uint64_t>(data[1]) << 8;
  const std::span<const std::uint8_t> bytes(data + 2, size - 2);
  check_round_trip(bytes);
  const std::optional<Bytes> whole = try_gunzip(bytes, std::nullopt);
  const std::optional<Bytes> limited = try_gunzip(bytes, limit);
  if (limited) {
    check(limited->size() <= limit, "output grew past the limit");
    check(whole == limited, "limited result differs from the unlimited one");
  } else {
    check(!whole || whole->size() > limit, "refused within the limit");
  }
  return 0;
}
