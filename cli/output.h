// How a command speaks: the output modes (--quiet, --verbose, --json), its result lines and
// closing summary, and the one writer of its JSON documents (shapes in docs/cli.md).
#ifndef KARVELT_CLI_OUTPUT_H_
#define KARVELT_CLI_OUTPUT_H_

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cli/console_filter.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelt::cli {

struct OutputOptions {
  bool quiet = false;    // errors only: the exit status tells the rest
  bool verbose = false;  // also the library's lines of each step and file
  bool json = false;     // one JSON document on standard output
};

// Adds --quiet and --verbose (each excluding the other) and, when `json`, --json (excluding
// both) to `command`.
void add_output_options(CLI::App& command, OutputOptions& options, bool json);

// One command's output, from its start to its summary. While alive, the library's lines go to
// standard output as the mode says: all of them with --verbose, errors and warnings by default,
// errors only with --quiet; with --json its errors and warnings go to standard error, as
// standard output holds the document only.
class Output {
 public:
  explicit Output(const OutputOptions& options);

  bool json() const { return options_.json; }
  bool verbose() const { return options_.verbose; }
  // The library's lines this mode shows, for a step that sends them elsewhere.
  LibraryLines library_lines() const;

  // A line of the command's result (one per item, say): on standard output by default and with
  // --verbose, after a progress line shown is cleared.
  void line(std::string_view text) const;

  // The closing summary "<facts>, <seconds> s": shown as line() is.
  void summary(std::string_view facts) const;

  // With --json, `document` with "seconds" added; nothing otherwise.
  void document(nlohmann::json document) const;

 private:
  double seconds() const;

  OutputOptions options_;
  ConsoleFilter library_;
  std::chrono::steady_clock::time_point start_;
};

// Writes `document` on standard output, indented, ending with a line end. A text that is not
// valid UTF-8 (a name stored before names had to be) has its bad bytes replaced by U+FFFD;
// throwing instead would lose the whole document.
void print_json(const nlohmann::json& document);

// "2027-01-04 01:02:03": `seconds` since 1970 as a date and time in UTC.
std::string utc_text(std::int64_t seconds);

// "1 file", "7,469 files": the count with its thousands grouped, and the plural with an "s".
std::string count_text(std::int64_t count, std::string_view what);
// The same for a word whose plural is not made with an "s": "1 copy", "2 copies".
std::string count_text(std::int64_t count, std::string_view one, std::string_view many);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_OUTPUT_H_
