// The first line another program writes, for a secret the operator keeps in a program of their
// own (a password manager) rather than in a file. The program runs without a shell.
//
// Threads: a call may run on several threads at once, as long as nothing changes the
// environment meanwhile.
#ifndef KARVELT_UTIL_PROGRAM_OUTPUT_H_
#define KARVELT_UTIL_PROGRAM_OUTPUT_H_

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace karvelt::util {

struct ProgramLine {
  // Its standard output up to the first line end (stripped, with a carriage return before it),
  // or all of it when it has none; at most the bytes asked for.
  std::string line;
  // Its exit status; nullopt when it was ended otherwise (a signal, killed for its time).
  std::optional<int> status;
};

// The program to run for `name`: a name without a folder is looked up in the folders of PATH (on
// Windows also with ".exe" added; on POSIX systems only files someone may run count), any other
// is taken as it is when it is a regular file. nullopt when there is none.
std::optional<std::filesystem::path> find_program(const std::string& name);

// Runs `program` with `args` as its arguments, its standard input empty and its standard error
// shared with this process, reads its standard output to the end (keeping at most `max_bytes`)
// and waits for its end, each wait for at most `limit` (then it is killed). Throws
// std::filesystem::filesystem_error when it cannot be started, util's PipeError when its output
// cannot be read or took too long. The caller wipes the result.
ProgramLine first_output_line(const std::filesystem::path& program,
                              std::span<const std::string> args, std::size_t max_bytes,
                              std::chrono::milliseconds limit);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_PROGRAM_OUTPUT_H_
