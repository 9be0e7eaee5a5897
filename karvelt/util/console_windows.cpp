#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "karvelt/util/console.h"

namespace karvelt::util {
namespace {

bool prepared = false;
UINT saved_input_code_page = 0;
UINT saved_output_code_page = 0;

// The console window outlives the command: the shell that started it gets its code pages back.
void restore_code_pages() {
  if (saved_output_code_page != 0) ::SetConsoleOutputCP(saved_output_code_page);
  if (saved_input_code_page != 0) ::SetConsoleCP(saved_input_code_page);
}

}  // namespace

void prepare_console() {
  // A second call would save UTF-8 as the pages to give back.
  if (prepared) return;
  prepared = true;
  // Every text of the library is UTF-8; a console shows it right only in that code page. Without
  // a console these calls fail and change nothing, and the saved pages stay 0.
  saved_output_code_page = ::GetConsoleOutputCP();
  saved_input_code_page = ::GetConsoleCP();
  if (saved_output_code_page != 0 || saved_input_code_page != 0) std::atexit(restore_code_pages);
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
  // Text mode would write each "\n" as "\r\n". Output taken into a file or a pipe then differs
  // from what POSIX systems write, and a console shows a bare "\n" as a line end all the same.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

}  // namespace karvelt::util
