// Text another node chose, made safe to print on a terminal.
//
// Threads: calls may run on several threads at once: they keep no state between calls.
#ifndef KARVELT_UTIL_PRINTABLE_TEXT_H_
#define KARVELT_UTIL_PRINTABLE_TEXT_H_

#include <string>
#include <string_view>

namespace karvelt::util {

// `text` with what a terminal would act on written out instead: each C0 control character and
// DEL as \xNN (two lowercase hex digits: a line end, an escape sequence, a carriage return that
// would draw over the line), each C1 control character (U+0080 to U+009F) as \u00NN, and each
// byte that is not part of valid UTF-8 as \xNN. Everything else, backslashes included, stays.
std::string printable_text(std::string_view text);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_PRINTABLE_TEXT_H_
