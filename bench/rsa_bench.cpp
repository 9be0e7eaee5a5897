// Speed of the identity key operations: RSA-4096 key generation, and signing,
// verifying and public-key import with the committed 4096-bit test key.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/console.h"
#include "karvelt/util/files.h"

namespace {

using karvelt::Bytes;
namespace crypto = karvelt::crypto;

// Sources are compiled by absolute path, so the fixtures are found from here
// whatever the working directory of the run.
std::string read_fixture(const std::string& name) {
  const std::filesystem::path file =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "data" / name;
  return karvelt::util::read_file_if_exists(file).value();
}

const crypto::RsaKeyPair& fixture_4096() {
  static const crypto::RsaKeyPair pair{
      crypto::private_key_from_text(read_fixture("rsa4096_private.hex")),
      crypto::public_key_from_text(read_fixture("rsa4096_public.hex"))};
  return pair;
}

// A typical signed item: an address string of about this size.
const Bytes& message() {
  static const Bytes bytes(1200, 0x5a);
  return bytes;
}

// The size `openssl speed rsa` signs: what it times is the RSA operation alone,
// so the figures to compare with it are those over a short message.
const Bytes& short_message() {
  static const Bytes bytes(36, 0x5a);
  return bytes;
}

// Generation time varies a lot with the primes found, so the run is repeated
// and the median is the figure to read.
void BM_GenerateRsa4096(benchmark::State& state) {
  std::ostream discard(nullptr);  // Drops the "please wait" line of every run.
  karvelt::util::set_console(&discard);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::generate_rsa_keypair(4096));
  }
  karvelt::util::set_console(nullptr);
}
BENCHMARK(BM_GenerateRsa4096)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_Sign4096(benchmark::State& state, const Bytes& data) {
  EVP_PKEY* key = fixture_4096().private_key.get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::create_digest(data, key));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Sign4096, address_string, message())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Sign4096, short, short_message())->Unit(benchmark::kMicrosecond);

void BM_Verify4096(benchmark::State& state, const Bytes& data) {
  EVP_PKEY* key = fixture_4096().public_key.get();
  const Bytes signature = crypto::create_digest(data, fixture_4096().private_key.get());
  for (auto _ : state) {
    if (!crypto::verify_digest(data, key, signature)) state.SkipWithError("did not verify");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Verify4096, address_string, message())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Verify4096, short, short_message())->Unit(benchmark::kMicrosecond);

// Every peer's public-key text is imported before its signatures are checked.
void BM_ImportPublicKeyText4096(benchmark::State& state) {
  const std::string text = read_fixture("rsa4096_public.hex");
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::public_key_from_text(text));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImportPublicKeyText4096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
