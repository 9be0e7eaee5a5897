// The library's console lines on their way to standard output, optionally thinned.
#ifndef KARVELT_CLI_CONSOLE_FILTER_H_
#define KARVELT_CLI_CONSOLE_FILTER_H_

#include <ostream>
#include <streambuf>
#include <string>

namespace karvelt::cli {

// Which of the library's lines a ConsoleFilter passes on.
enum class LibraryLines {
  kAll,
  kMarked,  // the lines that start with "#": errors and warnings
  kErrors,  // the lines that start with "#Error" or "#ERROR"
};

// While alive, the library's console goes through this filter to `out`, which gets the lines
// `passed` names, each after a progress line shown is cleared. Dropped, the console goes back to
// where it went before, so filters and silences nest.
class ConsoleFilter : private std::streambuf {
 public:
  ConsoleFilter(std::ostream& out, LibraryLines passed);
  ConsoleFilter(const ConsoleFilter&) = delete;
  ConsoleFilter& operator=(const ConsoleFilter&) = delete;
  ~ConsoleFilter() override;

 private:
  int_type overflow(int_type ch) override;
  int sync() override;
  void end_line();

  std::ostream& out_;
  std::ostream stream_;
  std::ostream& previous_;
  LibraryLines passed_;
  std::string line_;
};

// While alive, the library's console goes nowhere: for output that must stay one JSON document,
// and for lookups whose warnings the command reports in its own words. Dropped, the console goes
// back to where it went before.
class ConsoleSilence {
 public:
  ConsoleSilence();
  ConsoleSilence(const ConsoleSilence&) = delete;
  ConsoleSilence& operator=(const ConsoleSilence&) = delete;
  ~ConsoleSilence();

 private:
  std::ostream discard_;
  std::ostream& previous_;
};

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_CONSOLE_FILTER_H_
