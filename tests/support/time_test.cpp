/*
 * Checks how UTC times are written as ISO 8601 text and read back. Expected times are built from a
 * calendar day and an offset since midnight, independently of the parser. Text that is not a
 * complete, valid date or date-time gives an empty result.
 */
#include "support/time.h"

#include <gtest/gtest.h>

#include "support/regex.h"

namespace pemble {
namespace {

using namespace std::chrono;

// Both parts are durations since the Unix epoch once added, so at(day, hours{9}) is 09:00 UTC
// whatever the local time zone.
SystemTime at(sys_days day, microseconds since_midnight) {
  return SystemTime{day.time_since_epoch() + since_midnight};
}

TEST(Time, FormatKeepsMicrosecondsAndDropsAZeroFraction) {
  const sys_days day = 2026y / March / 1d;
  EXPECT_EQ(format_utc(at(day, hours{9} + minutes{30} + milliseconds{250})),
            "2026-03-01T09:30:00.250000+00:00");
  EXPECT_EQ(format_utc(at(day, hours{9} + minutes{30})), "2026-03-01T09:30:00+00:00");
  EXPECT_EQ(format_utc(at(day, microseconds{1})), "2026-03-01T00:00:00.000001+00:00");
  // Sub-microsecond parts are cut off, not rounded up into a new second.
  EXPECT_EQ(format_utc(at(day, seconds{59}) + nanoseconds{999'999'999}),
            "2026-03-01T00:00:59.999999+00:00");
  // This is one second before the epoch, a count of -1. Rounding towards zero would put it on the
  // wrong day, so the day has to be rounded down.
  EXPECT_EQ(format_utc(at(sys_days{1969y / December / 31d}, hours{23} + minutes{59} + seconds{59})),
            "1969-12-31T23:59:59+00:00");
}

TEST(Time, UtcNowHasTheStoredForm) {
  // The fraction is optional because a time that falls on a whole second is written without one.
  const Regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)");
  EXPECT_TRUE(form.full_match(utc_now()));
  const auto parsed = parse_iso8601(utc_now());
  ASSERT_TRUE(parsed);
  // The clock is read twice, so a few seconds of difference are allowed.
  EXPECT_LT(abs(duration_cast<seconds>(system_clock::now() - *parsed).count()), 5);
}

TEST(Time, ParseAcceptsTheFormsWrittenAndRead) {
  const sys_days day = 2026y / May / 1d;
  // An offset is subtracted to reach UTC: 10:30:15+02:00 is 08:30:15, and 00:30 at -0800 is 08:30.
  // Text without an offset counts as UTC. A fraction may be short (.5 is 500 ms), and digits after
  // the sixth are dropped.
  struct Case {
    const char* text;
    SystemTime expected;
  } cases[] = {
      {"2026-05-01", at(day, {})},
      {"2026-05-01T08:30:15.123456+00:00",
       at(day, hours{8} + minutes{30} + seconds{15} + microseconds{123456})},
      {"2026-05-01 08:30:15", at(day, hours{8} + minutes{30} + seconds{15})},
      {"2026-05-01T08:30", at(day, hours{8} + minutes{30})},
      {"2026-05-01T08:30:15.5Z", at(day, hours{8} + minutes{30} + seconds{15} + milliseconds{500})},
      {"2026-05-01T10:30:15+02:00", at(day, hours{8} + minutes{30} + seconds{15})},
      {"2026-05-01T00:30:00-0800", at(day, hours{8} + minutes{30})},
      {"2026-05-01T08:30:15.1234567",
       at(day, hours{8} + minutes{30} + seconds{15} + microseconds{123456})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_iso8601(c.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, c.expected);
  }
  // 42 microseconds need leading zeros (.000042), which a faulty round trip would lose.
  const SystemTime t = at(day, hours{23} + microseconds{42});
  EXPECT_EQ(parse_iso8601(format_utc(t)), t);
}

TEST(Time, ParseRejectsWhatIsNotADateTime) {
  // Fields must be in range for the calendar, so 30 February fails, as do hour 24 and minute 60.
  // The whole text must fit too: a trailing space, another separator or a point without digits is
  // refused.
  for (const char* text : {"", "yesterday", "2026-13-01", "2026-02-30", "2026-05-01T24:00",
                           "2026-05-01T08:60", "2026-05-01X08:00", "2026-05-01T08:00+25:00",
                           "2026-05-01T08:00 ", "2026/05/01", "2026-05-01T08:00:00."}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_iso8601(text));
  }
}

}  // namespace
}  // namespace pemble
