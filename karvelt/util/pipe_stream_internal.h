// Byte streams over one end of a pipe: the standard input and output of a process, or the pipes
// to a child process (util/child_process_internal.h). Every wait on the other end is bounded: a
// pipe leads to another node's process, which may stop answering or reading at any moment.
#ifndef KARVELT_UTIL_PIPE_STREAM_INTERNAL_H_
#define KARVELT_UTIL_PIPE_STREAM_INTERNAL_H_

#include <chrono>
#include <cstdint>
#include <span>

#include "karvelt/util/byte_sink.h"
#include "karvelt/util/byte_source.h"
#include "karvelt/util/bytes.h"

namespace karvelt::util {

// A pipe end as the system names it: a descriptor on POSIX systems, a HANDLE on Windows.
#ifdef _WIN32
using PipeHandle = void*;
#else
using PipeHandle = int;
#endif

// Failure to read from or write to a pipe, the other end's death included when it shows as an
// error (a write to a pipe nobody reads).
class PipeError : public Error {
 public:
  using Error::Error;
};

// The other end let a wait run out: nothing came to read, or it took nothing of what was being
// written, for the whole time limit.
class PipeTimeout : public PipeError {
 public:
  using PipeError::PipeError;
};

// Reads a pipe end it does not own in pieces of at most 64 KiB; the stream ends when the other
// end is closed. Each call of next() waits at most `limit` for the first byte, then throws
// PipeTimeout. Throws PipeError when a read fails. A handle that is not a pipe (a file) is read
// as it is: it cannot keep a reader waiting.
class PipeSource final : public ByteSource {
 public:
  PipeSource(PipeHandle handle, std::chrono::milliseconds limit);
  std::span<const std::uint8_t> next() override;

 private:
  PipeHandle handle_;
  std::chrono::milliseconds limit_;
  Bytes buffer_;
  bool ended_ = false;
};

// Writes every appended byte to a pipe end it does not own before append() returns. When the other
// end takes nothing for `limit` while bytes are waiting to go, append() throws PipeTimeout; what it
// wrote before stays written, and every later append() throws it at once. Throws PipeError when a
// write fails (the reader has gone).
class PipeSink final : public ByteSink {
 public:
  PipeSink(PipeHandle handle, std::chrono::milliseconds limit);
  PipeSink(const PipeSink&) = delete;
  PipeSink& operator=(const PipeSink&) = delete;
  ~PipeSink() override;
  void append(std::span<const std::uint8_t> bytes) override;
  // Lets go of the end this sink may have opened for itself: the reader sees the stream end once
  // the handle is closed as well and this sink is finished or dropped.
  void finish() override;

 private:
  [[noreturn]] void give_up();

  PipeHandle handle_;
  std::chrono::milliseconds limit_;
  bool timed_out_ = false;
  // Where the bytes go: `handle_` itself, or on Linux a non-blocking end of the same pipe that
  // this sink opened for itself (and closes), so that a write takes whatever fits at once.
  PipeHandle writer_;
  bool owns_writer_ = false;
};

// The running process's standard input and standard output as pipe ends. On POSIX systems,
// writing to a pipe whose reader has gone then fails with PipeError instead of ending the
// process by signal.
PipeHandle standard_input_handle();
PipeHandle standard_output_handle();

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_PIPE_STREAM_INTERNAL_H_
