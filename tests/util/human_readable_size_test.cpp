/*
 * Tests the size formatter in its short and long forms against one table, then its default form.
 * The table covers the unit steps of 1024, rounding to two decimals, and values below zero.
 */
#include "karvelt/util/human_readable_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace karvelt::util {
namespace {

TEST(HumanReadableFileSizeTest, ShortAndLongForms) {
  struct Case {
    std::int64_t bytes;
    std::string_view short_form;
    std::string_view long_form;
  };
  // The value is divided by the largest unit it reaches, and trailing zeros are dropped: 1536 /
  // 1024 gives 1.5, and 5119 / 1024 is about 4.999, shown as 5. Negative values stay in bytes
  // whatever their size.
  const Case cases[] = {
      {0, "0 B", "0 Bytes"},
      {1, "1 B", "1 Bytes"},
      {1000, "1000 B", "1000 Bytes"},
      {1023, "1023 B", "1023 Bytes"},
      {1024, "1 KB", "1 KiloBytes"},
      {1152, "1.12 KB", "1.12 KiloBytes"},  // 1.125 exactly: the tie goes to the even digit
      {1536, "1.5 KB", "1.5 KiloBytes"},
      {5119, "5 KB", "5 KiloBytes"},
      {1048575, "1024 KB", "1024 KiloBytes"},  // the unit is chosen before rounding
      {10485760, "10 MB", "10 MegaBytes"},
      {123456789, "117.74 MB", "117.74 MegaBytes"},
      {std::int64_t{1} << 30, "1 GB", "1 GigaBytes"},
      {std::int64_t{3} << 40, "3 TB", "3 TeraBytes"},
      {std::int64_t{1} << 60, "1024 PB", "1024 PetaBytes"},  // no unit past PB
      {-5, "-5 B", "-5 Bytes"},
      {-4096, "-4096 B", "-4096 Bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(human_readable_file_size(c.bytes, true), c.short_form);
    EXPECT_EQ(human_readable_file_size(c.bytes, false), c.long_form);
  }
  // Without the second argument the long form is used.
  EXPECT_EQ(human_readable_file_size(1536), "1.5 KiloBytes");
}

}  // namespace
}  // namespace karvelt::util
