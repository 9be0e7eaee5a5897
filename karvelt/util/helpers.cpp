#include "karvelt/util/helpers.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>

#include "karvelt/util/byte_sink.h"
#include "karvelt/util/gzip_sink_internal.h"
#include "karvelt/util/zlib_stream_internal.h"

namespace karvelt::util {
namespace {

constexpr std::size_t kOutputChunk = std::size_t{64} << 10;

[[noreturn]] void throw_gzip(const z_stream& z, const std::string& what) {
  std::string message = "gunzip: " + what;
  if (z.msg != nullptr) message += std::string(": ") + z.msg;
  throw FormatError(message);
}

std::span<const std::uint8_t> skip_zeros(std::span<const std::uint8_t> in) {
  const auto first = std::find_if(in.begin(), in.end(), [](std::uint8_t b) { return b != 0; });
  return in.subspan(static_cast<std::size_t>(first - in.begin()));
}

}  // namespace

Bytes gzip(std::span<const std::uint8_t> data) {
  BytesSink out;
  GzipSink sink(out, GzipHeader{gzip_time_now(), std::nullopt});
  sink.append(data);
  sink.finish();
  return std::move(out.bytes());
}

Bytes gunzip(std::span<const std::uint8_t> bytes_obj, std::optional<std::uint64_t> max_output) {
  BytesSink out(max_output.value_or(UINT64_MAX));
  std::span<const std::uint8_t> rest = bytes_obj;
  internal::Inflater inflater;
  z_stream& z = inflater.get();
  std::array<std::uint8_t, kOutputChunk> buffer;
  // Every pass inflates one member; inflate checks the CRC-32 and the length of each itself.
  while (!rest.empty()) {
    internal::check_zlib(z, inflateReset(&z), "inflateReset");
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      // inflate takes a uInt length; the input is handed over in pieces that fit.
      const std::size_t piece = std::min<std::size_t>(rest.size(), UINT32_MAX);
      z.next_in = const_cast<Bytef*>(rest.data());
      z.avail_in = static_cast<uInt>(piece);
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = inflate(&z, Z_NO_FLUSH);
      // avail_in now counts what inflate left unread: of a piece of 100 bytes with 30 left, 70 are
      // dropped. Bytes behind the member's end stay in `rest` for the next pass.
      rest = rest.subspan(piece - z.avail_in);
      if (rc == Z_DATA_ERROR) throw_gzip(z, "corrupt member");
      // Z_OK with no input left and room in the buffer means inflate still wants bytes. A full
      // buffer may hide pending output, so that case goes round again.
      if (rc == Z_BUF_ERROR || (rc == Z_OK && rest.empty() && z.avail_out != 0)) {
        throw_gzip(z, "input ends inside a member");
      }
      if (rc != Z_STREAM_END) internal::check_zlib(z, rc, "inflate");
      out.append(std::span(buffer).first(buffer.size() - z.avail_out));
    }
    // A gzip header starts with 0x1f, so this cannot eat into a following member.
    rest = skip_zeros(rest);
  }
  return std::move(out.bytes());
}

}  // namespace karvelt::util
