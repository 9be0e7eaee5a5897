/*
 * Buffers the library's console output until a newline, then writes the line out or drops it;
 * filters and silences swap the console in their constructors, so they must end in reverse order.
 */
#include "cli/console_filter.h"

#include "cli/progress.h"
#include "karvelt/util/console.h"

namespace karvelt::cli {
namespace {

bool passes(LibraryLines passed, const std::string& line) {
  switch (passed) {
    case LibraryLines::kAll:
      return true;
    case LibraryLines::kMarked:
      return line.starts_with('#');
    case LibraryLines::kErrors:
      return line.starts_with("#Error") || line.starts_with("#ERROR");
  }
  return false;
}

}  // namespace

ConsoleFilter::ConsoleFilter(std::ostream& out, LibraryLines passed)
    : out_(out), stream_(this), previous_(util::console()), passed_(passed) {
  util::set_console(&stream_);
}

ConsoleFilter::~ConsoleFilter() {
  util::set_console(&previous_);
  // A last line without its newline is still judged and written.
  if (!line_.empty()) end_line();
  out_.flush();
}

// The buffer has no put area, so each character written arrives here.
ConsoleFilter::int_type ConsoleFilter::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  line_.push_back(traits_type::to_char_type(ch));
  if (line_.back() == '\n') end_line();
  return ch;
}

int ConsoleFilter::sync() {
  // The unfinished line stays in line_, as it can be judged only once complete.
  out_.flush();
  return 0;
}

void ConsoleFilter::end_line() {
  if (passes(passed_, line_)) {
    Progress::clear_shown();
    out_ << line_;
  }
  line_.clear();
}

ConsoleSilence::ConsoleSilence() : discard_(nullptr), previous_(util::console()) {
  util::set_console(&discard_);
}

ConsoleSilence::~ConsoleSilence() { util::set_console(&previous_); }

}  // namespace karvelt::cli
