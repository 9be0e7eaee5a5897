#include <zlib.h>

#include <chrono>
#include <utility>

#include "karvelt/util/gzip_sink_internal.h"
#include "karvelt/util/zlib_stream_internal.h"

namespace karvelt::util {
namespace {

constexpr std::size_t kOutputChunk = std::size_t{256} << 10;
// deflate takes a uInt length; larger appends go in pieces of this size.
constexpr std::size_t kMaxInputPiece = std::size_t{1} << 30;
constexpr int kUnknownOs = 255;

}  // namespace

std::uint32_t gzip_time_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

struct GzipSink::State {
  explicit State(int level) : deflater(level), buffer(kOutputChunk) {}
  internal::Deflater deflater;
  // zlib reads the header and the name when the first deflate call writes the header, so both
  // live as long as the stream.
  gz_header header{};
  std::string name;
  Bytes buffer;
  bool finished = false;
};

GzipSink::GzipSink(ByteSink& out, GzipHeader header, int level)
    : out_(out), state_(std::make_unique<State>(level)) {
  gz_header& h = state_->header;
  h.time = header.mtime;
  h.os = kUnknownOs;
  if (header.latin1_name) {
    state_->name = *header.latin1_name;
    // Taken after the assignment, which may move the characters. zlib finds the name's end by its
    // terminating zero.
    h.name = reinterpret_cast<Bytef*>(state_->name.data());
  }
  z_stream& z = state_->deflater.get();
  internal::check_zlib(z, deflateSetHeader(&z, &h), "deflateSetHeader");
}

GzipSink::~GzipSink() = default;

// A full buffer may mean more output is waiting, so the loop goes on until deflate leaves room:
// 600 KiB pending leave as 256, 256 and 88.
void GzipSink::pump(int flush) {
  z_stream& z = state_->deflater.get();
  Bytes& buffer = state_->buffer;
  int rc = Z_OK;
  do {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    rc = deflate(&z, flush);
    // Z_BUF_ERROR only says that nothing was left to do, as when the previous round filled the
    // buffer exactly.
    if (rc != Z_STREAM_END && rc != Z_BUF_ERROR) internal::check_zlib(z, rc, "deflate");
    const std::size_t produced = buffer.size() - z.avail_out;
    if (produced > 0) out_.append(std::span(buffer).first(produced));
  } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
}

void GzipSink::append(std::span<const std::uint8_t> bytes) {
  if (state_->finished) throw ArchiveError("gzip stream already finished");
  z_stream& z = state_->deflater.get();
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kMaxInputPiece);
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(piece);
    pump(Z_NO_FLUSH);
    bytes = bytes.subspan(piece);
  }
}

void GzipSink::finish() {
  if (state_->finished) throw ArchiveError("gzip stream already finished");
  z_stream& z = state_->deflater.get();
  z.next_in = nullptr;
  z.avail_in = 0;
  pump(Z_FINISH);
  state_->finished = true;
  out_.finish();
}

std::optional<std::string> utf8_to_latin1(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A zero byte would end the name early in the header.
    if (c == 0) return std::nullopt;
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // Two-byte sequences C2 80 .. C3 BF are exactly U+0080 .. U+00FF.
    if ((c != 0xC2 && c != 0xC3) || i + 1 >= text.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    out += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
    ++i;
  }
  return out;
}

}  // namespace karvelt::util
