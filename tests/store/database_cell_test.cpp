/*
 * Checks how integer_of turns a database cell into a 64-bit integer. Integers come back unchanged
 * and reals that fit are cut toward zero. NULL, text and blobs give no value, while reals out of
 * range, NaN and infinity throw DatabaseError.
 */
#include "karvelt/store/database_cell.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace karvelt::store {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Reals beyond 64 bits are refused; converting them unchecked is undefined and came back as
// some integer (on x86 the most negative one) that a row's reader then trusted.
TEST(DatabaseCellTest, IntegerOfEachKindOfCell) {
  struct Case {
    const char* name;
    Value cell;
    std::optional<std::int64_t> want;
    // Kept apart from want, since an empty result is a proper answer for NULL or text.
    bool refused;
  };
  // The range is lopsided: -2^63 fits but 2^63 does not. Doubles just below 2^63 are 1024 apart,
  // so the largest that fits is 2^63 - 1024 = 9223372036854774784.
  const Case cases[] = {
      {"NULL", std::monostate{}, std::nullopt, false},
      {"integer", std::int64_t{42}, 42, false},
      {"largest integer", kMax, kMax, false},
      {"smallest integer", kMin, kMin, false},
      {"1.5", 1.5, 1, false},
      {"-1.5", -1.5, -1, false},
      {"-2^63", -9.2233720368547758e18, kMin, false},
      {"largest real below 2^63", 9.2233720368547748e18, 9223372036854774784, false},
      {"2^63", 9.2233720368547758e18, std::nullopt, true},
      {"1e19", 1e19, std::nullopt, true},
      {"-1e19", -1e19, std::nullopt, true},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), std::nullopt, true},
      {"infinity", std::numeric_limits<double>::infinity(), std::nullopt, true},
      {"text of digits", std::string("12"), std::nullopt, false},
      {"blob", Bytes{'1', '2'}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refused) {
      EXPECT_THROW(integer_of(c.cell), DatabaseError);
    } else {
      EXPECT_EQ(integer_of(c.cell), c.want);
    }
  }
  // No cell at all reads like NULL.
  EXPECT_EQ(integer_of(std::optional<Value>()), std::nullopt);
}

TEST(DatabaseCellTest, RefusalNamesTheValue) {
  try {
    integer_of(Value(1e19));
    // Reached only if integer_of returns; without it the test would pass with no exception thrown.
    FAIL() << "a real beyond 64 bits became an integer";
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "a database cell holds no 64-bit integer: 1e+19");
    EXPECT_EQ(e.extended_code(), SQLITE_MISMATCH);
  }
}

}  // namespace
}  // namespace karvelt::store
