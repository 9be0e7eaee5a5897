/*
 * Prints a command's results in the mode its flags select, and formats the counts and times in
 * them. An Output notes the time when it is made, and both the summary and the document take their
 * seconds from that. A command can call summary() and document() one after the other, as each
 * returns without writing in the mode that belongs to the other.
 */
#include "cli/output.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "cli/progress.h"

namespace karvelt::cli {
namespace {

// The parser refuses --json together with either flag, so JSON mode ends at the marked lines,
// which the constructor sends to standard error.
LibraryLines lines_of(const OutputOptions& options) {
  if (options.verbose) return LibraryLines::kAll;
  return options.quiet ? LibraryLines::kErrors : LibraryLines::kMarked;
}

std::string grouped(std::int64_t count) {
  std::string digits = std::to_string(count < 0 ? -count : count);
  // Works from the right, so an insertion never moves the places still to come: 1234567 gets a
  // comma at 4, then at 1, giving 1,234,567. Stopping at three digits keeps 123456 from starting
  // with a comma.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return count < 0 ? "-" + digits : digits;
}

}  // namespace

void add_output_options(CLI::App& command, OutputOptions& options, bool json) {
  CLI::Option* quiet = command.add_flag("--quiet", options.quiet, "Print errors only");
  CLI::Option* verbose = command.add_flag("--verbose", options.verbose,
                                          "Also print the library's lines of each step and file");
  quiet->excludes(verbose);
  if (json) {
    command.add_flag("--json", options.json, "One JSON document instead of lines")
        ->excludes(quiet)
        ->excludes(verbose);
  }
}

Output::Output(const OutputOptions& options)
    : options_(options),
      library_(options.json ? std::cerr : std::cout, lines_of(options)),
      start_(std::chrono::steady_clock::now()) {}

LibraryLines Output::library_lines() const { return lines_of(options_); }

void Output::line(std::string_view text) const {
  if (options_.quiet || options_.json) return;
  Progress::clear_shown();
  std::cout << text << '\n';
}

void Output::summary(std::string_view facts) const {
  char seconds_text[32];
  std::snprintf(seconds_text, sizeof seconds_text, ", %.1f s", seconds());
  line(std::string(facts) + seconds_text);
}

void Output::document(nlohmann::json document) const {
  if (!options_.json) return;
  // Tenths, as the summary line shows them.
  document["seconds"] = std::round(seconds() * 10) / 10;
  print_json(document);
}

double Output::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void print_json(const nlohmann::json& document) {
  Progress::clear_shown();
  std::cout << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

std::string count_text(std::int64_t count, std::string_view what) {
  // The temporary plural lives until the inner call returns, so the view of it stays valid.
  return count_text(count, what, std::string(what) + "s");
}

std::string count_text(std::int64_t count, std::string_view one, std::string_view many) {
  return grouped(count) + " " + std::string(count == 1 ? one : many);
}

std::string utc_text(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds(seconds)};
  // Rounds down rather than towards zero, so times before 1970 land on the right day: -1 gives
  // 1969-12-31 with 23:59:59 left over, not a negative time.
  const sys_days day = floor<days>(at);
  const year_month_day date(day);
  const hh_mm_ss<std::chrono::seconds> time(at - day);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld", int(date.year()),
                unsigned(date.month()), unsigned(date.day()),
                static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

}  // namespace karvelt::cli
