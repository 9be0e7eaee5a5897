#include "karvelt/util/printable_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace karvelt::util {
namespace {

TEST(PrintableTextTest, EscapesWhatATerminalWouldActOn) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {"photos/a.jpg [x] 100%", "photos/a.jpg [x] 100%"},
      {"back\\slash \\x1b", "back\\slash \\x1b"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7"},
      {"a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
      {std::string_view("nul\0end", 7), "nul\\x00end"},
      {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title"},
      {"\x1f\x7f ~", "\\x1f\\x7f ~"},
      // C1 controls: U+0080, U+009B (a one-byte CSI), U+009F; U+00A0 is printable.
      {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\u0080\\u009b\\u009f\xc2\xa0"},
      // Bytes that are no UTF-8: a lone continuation, an overlong form, a cut sequence.
      {"\x80", "\\x80"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xe2\x82", "\\xe2\\x82"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\x9b"
       "2J",
       "\\x9b"
       "2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(printable_text(c.text), c.want);
  }
}

}  // namespace
}  // namespace karvelt::util
