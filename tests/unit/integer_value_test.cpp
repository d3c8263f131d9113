#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "flags/integer_value.h"

namespace {

using flags::ValueError;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct Accepted {
  std::string_view text;
  std::int64_t value;
};

TEST(ReadInteger, AcceptsEveryBaseSignAndSeparator) {
  const Accepted cases[] = {
      {"0", 0},
      {"7", 7},
      {"+7", 7},
      {"-7", -7},
      {"-0", 0},
      {"00", 0},
      {"010", 8},
      {"0500", 320},
      {"-010", -8},
      {"0_7", 7},
      {"1_000", 1000},
      {"2_000", 2000},
      {"1_2_3", 123},
      {"0x_7d0", 2000},
      {"0x7D0", 2000},
      {"0X7d0", 2000},
      {"-0x10", -16},
      {"0b101", 5},
      {"0B1_01", 5},
      {"+0b1", 1},
      {"0o17", 15},
      {"0O17", 15},
      {"0o_1_7", 15},
      {"0x0", 0},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"0x7fffffffffffffff", kMax},
      {"-0x8000000000000000", kMin},
      {"-0b1000000000000000000000000000000000000000000000000000000000000000", kMin},
      {"0777777777777777777777", kMax},
  };
  for (const Accepted& c : cases) {
    const auto read = flags::readInteger(c.text);
    ASSERT_TRUE(read.ok()) << c.text;
    EXPECT_EQ(read.value(), c.value) << c.text;
  }
}

struct Rejected {
  std::string_view text;
  ValueError error;
};

TEST(ReadInteger, RejectsWithTheReasonMetFirst) {
  constexpr ValueError parse = ValueError::parseError;
  constexpr ValueError range = ValueError::outOfRange;
  const Rejected cases[] = {
      // No digits, or characters that are no digits of the base.
      {"", parse},
      {"+", parse},
      {"-", parse},
      {"0x", parse},  // a prefix needs something after it: read as 0 then x
      {"0X", parse},
      {"0b", parse},
      {"0o", parse},
      {"-0x", parse},
      {"0x_", parse},
      {"08", parse},
      {"09", parse},
      {"0b2", parse},
      {"0o8", parse},
      {"0xg", parse},
      {"abc", parse},
      {"x", parse},
      {" 1", parse},
      {"1 ", parse},
      {"1.0", parse},
      {"1e3", parse},
      {"--1", parse},
      {"+-1", parse},
      {"-cleanup=false", parse},
      {std::string_view("1\0"
                        "2",
                        3),
       parse},
      {"\xd9\xa3", parse},  // ARABIC-INDIC DIGIT THREE
      // Misplaced underscores.
      {"_", parse},
      {"_1", parse},
      {"1_", parse},
      {"1__0", parse},
      {"+_1", parse},
      {"-_1", parse},
      {"0_", parse},
      {"0x__1", parse},
      {"0x1_", parse},
      {"0_x1", parse},
      // Outside the range.
      {"9223372036854775808", range},
      {"-9223372036854775809", range},
      {"18446744073709551615", range},
      {"18446744073709551616", range},
      {"0x8000000000000000", range},
      {"-0x8000000000000001", range},
      {"0x10000000000000000", range},
      {"1_8446744073709551616", range},
      // Which reason wins: the left-to-right read decides between a bad
      // character and a magnitude past 2^64 - 1; underscores are checked
      // before the signed range, and only after the whole text was read.
      {"99999999999999999999x", range},
      {"x99999999999999999999", parse},
      {"1844674407370955161x", parse},
      {"_99999999999999999999", range},
      {"99999999999999999999_", range},
      {"9223372036854775808_", parse},
      {"_9223372036854775808", parse},
      {"-_9223372036854775809", parse},
  };
  for (const Rejected& c : cases) {
    const auto read = flags::readInteger(c.text);
    ASSERT_FALSE(read.ok()) << c.text << " read as " << read.value();
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

}  // namespace
