#include <gtest/gtest.h>

#include <ctime>

#include "common/scoped_environment.h"
#include "platform/system.h"

namespace pemble {
namespace {

// The local time and its offset follow TZ as the C library reads it: a zone given by its offset
// is read alike on Windows and POSIX systems ("JST-9": nine hours east of UTC).
TEST(LocalTimeTest, FollowsTheZoneTheProcessIsIn) {
  const std::time_t noon_utc = 1777636800;  // 2026-05-01 12:00:00 UTC
  const struct {
    const char* tz;
    long offset;
    int hour;
  } cases[] = {{"JST-9", 9 * 3600, 21}, {"HST10", -10 * 3600, 2}, {"UTC0", 0, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    test::ScopedVariable tz("TZ", c.tz);
    const LocalTime local = local_time_at(noon_utc);
    EXPECT_EQ(local.offset_seconds, c.offset);
    EXPECT_EQ(local.fields.tm_hour, c.hour);
    EXPECT_EQ(local.fields.tm_mday, 1);
    EXPECT_FALSE(local_time_zone_name().empty());
  }
}

}  // namespace
}  // namespace pemble
