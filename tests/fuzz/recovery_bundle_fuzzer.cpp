// Recovery bundles come back from backups that may have been tampered with. The input is read
// twice: as a whole bundle (header checked, cost bounded, opened with the fuzz passphrase at a
// cheap test cost) and as a bare payload, so the parser behind the seal is reached too.
// Properties: each read returns contents or refuses with RecoveryError, never crashes or
// allocates without bound; a payload that parses encodes back to exactly its own bytes (the
// encoding is canonical, so the parser accepts nothing the exporter would not write).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "karvelt/recovery/recovery.h"
#include "karvelt/recovery/recovery_internal.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using karvelt::recovery::RecoveryError;
namespace internal = karvelt::recovery::internal;

// The seeds are sealed under this passphrase at this cost (tests/fuzz/corpus/recovery_bundle).
constexpr std::string_view kPassphrase = "fuzz passphrase";
constexpr karvelt::crypto::ScryptCost kCheapCost{4, 1, 1};

void parse(std::span<const std::uint8_t> payload) {
  try {
    const internal::BundleContents contents = internal::decode_payload(payload);
    const karvelt::Bytes again = internal::encode_payload(contents);
    karvelt::fuzz::check(std::equal(again.begin(), again.end(), payload.begin(), payload.end()),
                         "a parsed payload does not encode back to its bytes");
  } catch (const RecoveryError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool cheap = [] {
    internal::set_kdf_cost_for_testing(kCheapCost);
    return true;
  }();
  (void)cheap;
  const std::span<const std::uint8_t> input(data, size);
  try {
    const karvelt::crypto::SecretBytes payload = internal::open_bundle(input, kPassphrase, "fuzz");
    parse(payload.view());
  } catch (const RecoveryError&) {
  }
  parse(input);
  return 0;
}
