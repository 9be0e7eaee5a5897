/*
 * Takes over the library's console while an object lives, either dropping everything or collecting
 * characters into lines, since a line's first character decides whether quiet mode passes it on.
 */
#include "cli/console_filter.h"

#include "karvelt/util/console.h"

namespace karvelt::cli {

ConsoleFilter::ConsoleFilter(std::ostream& out, bool quiet)
    : out_(out), stream_(this), quiet_(quiet) {
  util::set_console(&stream_);
}

ConsoleFilter::~ConsoleFilter() {
  util::set_console(nullptr);
  // A last line without a newline is still held here and would otherwise be lost.
  if (!line_.empty()) end_line();
  out_.flush();
}

ConsoleFilter::int_type ConsoleFilter::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  line_.push_back(traits_type::to_char_type(ch));
  if (line_.back() == '\n') end_line();
  return ch;
}

int ConsoleFilter::sync() {
  out_.flush();
  return 0;
}

void ConsoleFilter::end_line() {
  if (!quiet_ || line_.starts_with('#')) out_ << line_;
  line_.clear();
}

ConsoleSilence::ConsoleSilence() : discard_(nullptr) { util::set_console(&discard_); }

ConsoleSilence::~ConsoleSilence() { util::set_console(nullptr); }

}  // namespace karvelt::cli
