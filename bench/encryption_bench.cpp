// Throughput of the data cipher against bare OpenSSL EVP AES-256-CTR over the same 64 MiB.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "karvelt/crypto/encryption.h"
#include "karvelt/crypto/openssl_ptr_internal.h"
#include "karvelt/util/bytes.h"

namespace {

using karvelt::Bytes;
using karvelt::crypto::CipherHelper;

constexpr std::size_t kMessageSize = std::size_t{64} << 20;
constexpr std::size_t kChunkSize = std::size_t{1} << 20;

const Bytes& message() {
  static const Bytes data = [] {
    Bytes bytes(kMessageSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131);
    return bytes;
  }();
  return data;
}

const Bytes& key() {
  static const Bytes bytes(32, 0x2b);
  return bytes;
}

void require(int rc) {
  if (rc != 1) throw std::runtime_error("OpenSSL call failed");
}

// One AES-256-CTR pass over `in` with nothing but EVP calls, in `chunk`-byte updates. Each update
// writes to `out` at the input's offset, or to its start when `out` is only one chunk long.
void bare_evp(const Bytes& in, std::span<std::uint8_t> out, std::size_t chunk) {
  const std::uint8_t iv[16] = {};
  karvelt::crypto::internal::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  require(EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_ctr(), key().data(), iv, nullptr));
  for (std::size_t at = 0; at < in.size(); at += chunk) {
    const auto n = static_cast<int>(std::min(chunk, in.size() - at));
    int written = 0;
    std::uint8_t* to = out.size() >= in.size() ? out.data() + at : out.data();
    require(EVP_EncryptUpdate(ctx.get(), to, &written, in.data() + at, n));
  }
  int written = 0;
  require(EVP_EncryptFinal_ex(ctx.get(), out.data(), &written));
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageSize));
}

// Baseline for the streamed calls: the output lands in a preallocated buffer.
void BM_BareEvp(benchmark::State& state) {
  const Bytes& in = message();
  Bytes out(in.size());
  for (auto _ : state) {
    bare_evp(in, out, in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

// Baseline for the whole call: the result is a fresh vector each time, as encrypt returns.
void BM_BareEvpFreshOutput(benchmark::State& state) {
  const Bytes& in = message();
  for (auto _ : state) {
    Bytes out(in.size());
    bare_evp(in, out, in.size());
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

// Baseline for the chunked stream: 1 MiB updates into one reused 1 MiB buffer.
void BM_BareEvpChunked(benchmark::State& state) {
  const Bytes& in = message();
  Bytes out(kChunkSize);
  for (auto _ : state) {
    bare_evp(in, out, kChunkSize);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

void BM_CipherHelperEncrypt(benchmark::State& state) {
  const Bytes& in = message();
  CipherHelper helper(key());
  for (auto _ : state) {
    Bytes out = helper.encrypt(in);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

// The cipher path without the result's allocation: one stream update into a preallocated buffer.
void BM_CipherHelperEncryptInto(benchmark::State& state) {
  const Bytes& in = message();
  CipherHelper helper(key());
  Bytes out(in.size());
  for (auto _ : state) {
    auto stream = helper.begin_encrypt(in.size());
    stream.update(in, out);
    benchmark::DoNotOptimize(stream.finish());
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

void BM_CipherHelperEncryptStream(benchmark::State& state) {
  const Bytes& in = message();
  CipherHelper helper(key());
  Bytes out(kChunkSize + karvelt::crypto::s_random_aes_bytes);
  for (auto _ : state) {
    auto stream = helper.begin_encrypt(in.size());
    for (std::size_t at = 0; at < in.size(); at += kChunkSize) {
      const auto piece = std::span(in).subspan(at, std::min(kChunkSize, in.size() - at));
      stream.update(piece, out);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(stream.finish());
  }
  set_bytes(state);
}

// CPU time (the default) rather than wall time: every run is single-threaded, and CPU time,
// which includes the kernel's page-fault work, is not skewed by other processes on the machine.
BENCHMARK(BM_BareEvp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareEvpFreshOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareEvpChunked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CipherHelperEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CipherHelperEncryptInto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CipherHelperEncryptStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
