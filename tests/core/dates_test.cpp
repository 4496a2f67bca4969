/*
 * Checks date and date-time parsing by formatting accepted texts back and expecting an empty
 * result for rejected ones. Plain dates need two-digit months and days, while date-times also take
 * single digits.
 */
#include "core/dates.h"

#include <gtest/gtest.h>

namespace {

using namespace orvik::core;

TEST(Dates, ParsesYamlTimestampFormsAndRejectsImpossibleDates) {
  EXPECT_EQ(parse_date("2024-02-29"), (Date{2024, 2, 29}));
  EXPECT_FALSE(parse_date("2023-02-29"));
  EXPECT_FALSE(parse_date("2024-1-02"));
  EXPECT_FALSE(parse_date("2024-13-01"));

  auto dt = parse_date_time("2024-01-02T10:20:30Z");
  ASSERT_TRUE(dt);
  EXPECT_EQ(format_date_time(*dt), "2024-01-02T10:20:30+00:00");
  dt = parse_date_time("2024-1-2 3:04:05.5 +02:00");
  ASSERT_TRUE(dt);
  // The fraction .5 is printed as six digits, 500000 microseconds.
  EXPECT_EQ(format_date_time(*dt), "2024-01-02T03:04:05.500000+02:00");
  dt = parse_date_time("2024-01-02t10:20:30-0530");
  EXPECT_FALSE(dt);  // offsets need a colon when they carry minutes
  dt = parse_date_time("2024-01-02 10:20:30-05");
  ASSERT_TRUE(dt);
  // Hours alone suffice: -05 is -5 * 60 = -300.
  EXPECT_EQ(*dt->utc_offset_minutes, -300);
  EXPECT_FALSE(parse_date_time("2024-01-02"));
  EXPECT_FALSE(parse_date_time("2024-01-02T25:00:00"));
}

}  // namespace
