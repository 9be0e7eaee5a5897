// The library's console lines on their way to standard output, optionally thinned.
#ifndef KARVELT_CLI_CONSOLE_FILTER_H_
#define KARVELT_CLI_CONSOLE_FILTER_H_

#include <ostream>
#include <streambuf>
#include <string>

namespace karvelt::cli {

// While alive, the library's console goes through this filter to `out`; with `quiet` it passes on
// only the lines that start with "#" (errors and warnings).
class ConsoleFilter : private std::streambuf {
 public:
  ConsoleFilter(std::ostream& out, bool quiet);
  ConsoleFilter(const ConsoleFilter&) = delete;
  ConsoleFilter& operator=(const ConsoleFilter&) = delete;
  ~ConsoleFilter() override;

 private:
  int_type overflow(int_type ch) override;
  int sync() override;
  void end_line();

  std::ostream& out_;
  std::ostream stream_;
  bool quiet_;
  std::string line_;
};

// While alive, the library's console goes nowhere: for output that must stay one JSON document,
// and for lookups whose warnings the command reports in its own words.
class ConsoleSilence {
 public:
  ConsoleSilence();
  ConsoleSilence(const ConsoleSilence&) = delete;
  ConsoleSilence& operator=(const ConsoleSilence&) = delete;
  ~ConsoleSilence();

 private:
  std::ostream discard_;
};

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_CONSOLE_FILTER_H_
