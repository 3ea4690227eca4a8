/*
 * Writes time points as ISO-8601 UTC text and reads such text back. parse_iso8601 checks the date
 * at fixed positions, then takes the time off the front of a shrinking view and hands what is left
 * to parse_offset, so trailing characters that form no offset make the whole value fail. Both
 * parsers read numbers through digits and check ranges before building a duration.
 */
#include "support/time.h"

#include <cstdio>

namespace pemble {
namespace {

using namespace std::chrono;

// Reads exactly count ASCII digits, with no sign or blanks. A bad character leaves a partial
// number in value, so callers may use it only after a true result.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// "+hh", "+hhmm", "+hh:mm" and "+hh:mm:ss" (with optional fraction), as Python accepts them.
std::optional<microseconds> parse_offset(std::string_view text) {
  if (text == "Z" || text == "z") return microseconds{0};
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  const int sign = text[0] == '-' ? -1 : 1;
  std::string_view rest = text.substr(1);
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  long long micros = 0;  // long is 32 bits on Windows: an offset of hours in microseconds overflows it
  if (!digits(rest, 0, 2, hours)) return std::nullopt;
  rest.remove_prefix(2);
  if (!rest.empty()) {
    // The first separator fixes the form for the rest: "+05:30:15" and "+053015" are accepted,
    // while "+05:3015" and "+0530:15" are refused.
    const bool colon = rest[0] == ':';
    if (colon) rest.remove_prefix(1);
    if (!digits(rest, 0, 2, minutes)) return std::nullopt;
    rest.remove_prefix(2);
    if (!rest.empty()) {
      if (colon) {
        if (rest[0] != ':') return std::nullopt;
        rest.remove_prefix(1);
      }
      if (!digits(rest, 0, 2, seconds)) return std::nullopt;
      rest.remove_prefix(2);
      if (!rest.empty()) {
        // The fraction of an offset must be a point and exactly six digits, seven characters in
        // all, unlike the time's own fraction, which may have another length.
        if (rest[0] != '.' || rest.size() != 7) return std::nullopt;
        int frac = 0;
        if (!digits(rest, 1, 6, frac)) return std::nullopt;
        micros = frac;
      }
    }
  }
  if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  // The sign applies to the whole sum, so "-03:30" is minus 12,600 seconds and not minus three
  // hours plus thirty minutes.
  return microseconds{sign * (((hours * 60LL + minutes) * 60LL + seconds) * 1'000'000LL + micros)};
}

}  // namespace

std::string format_utc(SystemTime time) {
  // Rounding down instead of towards zero matters before 1970: half a second before the epoch
  // falls on 1969-12-31, and micros - day stays positive at 23:59:59.5.
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> clock{micros - day};
  char buffer[64];
  // Below one million, so it fits even a 32-bit long.
  const long fraction = static_cast<long>(clock.subseconds().count());
  if (fraction == 0) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ld+00:00",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long>(clock.hours().count()),
                  static_cast<long>(clock.minutes().count()),
                  static_cast<long>(clock.seconds().count()));
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%06ld+00:00",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long>(clock.hours().count()),
                  static_cast<long>(clock.minutes().count()),
                  static_cast<long>(clock.seconds().count()), fraction);
  }
  return buffer;
}

std::string utc_now() { return format_utc(system_clock::now()); }

std::optional<SystemTime> parse_iso8601(std::string_view text) {
  int y = 0;
  int mo = 0;
  int d = 0;
  // The length test comes first because text[4] and text[7] are read without a check of their own.
  if (text.size() < 10 || !digits(text, 0, 4, y) || text[4] != '-' || !digits(text, 5, 2, mo) ||
      text[7] != '-' || !digits(text, 8, 2, d)) {
    return std::nullopt;
  }
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  // Refuses dates that the calendar does not have, such as 2026-02-30, with leap years taken into
  // account.
  if (!date.ok()) return std::nullopt;
  microseconds time_of_day{0};
  microseconds offset{0};
  std::string_view rest = text.substr(10);
  if (!rest.empty()) {
    if (rest[0] != 'T' && rest[0] != ' ') return std::nullopt;
    rest.remove_prefix(1);
    int h = 0;
    int mi = 0;
    int s = 0;
    long micros = 0;
    if (!digits(rest, 0, 2, h)) return std::nullopt;
    rest.remove_prefix(2);
    // Minutes and seconds are optional, so "T08" means 08:00:00 and "T08+02:00" goes straight on
    // to the offset. "T0830" fails, since "30" is left over and is no offset.
    if (!rest.empty() && rest[0] == ':') {
      if (!digits(rest, 1, 2, mi)) return std::nullopt;
      rest.remove_prefix(3);
      if (!rest.empty() && rest[0] == ':') {
        if (!digits(rest, 1, 2, s)) return std::nullopt;
        rest.remove_prefix(3);
        if (!rest.empty() && (rest[0] == '.' || rest[0] == ',')) {
          std::size_t n = 1;
          // The weight of the next digit in microseconds: ".25" adds 2 * 100,000 and 5 * 10,000,
          // giving 250,000. After six digits the division brings it to 0, so further digits are
          // consumed but add nothing.
          long scale = 100'000;
          while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
            micros += (rest[n] - '0') * scale;  // digits beyond the sixth are cut off
            scale /= 10;
            ++n;
          }
          if (n == 1) return std::nullopt;
          rest.remove_prefix(n);
        }
      }
    }
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    time_of_day = hours{h} + minutes{mi} + seconds{s} + microseconds{micros};
    if (!rest.empty()) {
      const auto parsed = parse_offset(rest);
      if (!parsed) return std::nullopt;
      offset = *parsed;
    }
  }
  // Local time minus its offset is UTC: 2026-05-01T00:30+02:00 becomes 22:30 on 30 April.
  return SystemTime{sys_days{date}.time_since_epoch() + time_of_day - offset};
}

}  // namespace pemble
