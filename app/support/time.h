#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pemble {

using SystemTime = std::chrono::system_clock::time_point;

// ISO-8601 UTC with microseconds and "+00:00", e.g. 2026-05-01T08:30:15.123456+00:00;
// the fraction and its point are left out when the microseconds are exactly zero.
std::string format_utc(SystemTime time);

// The current time in that form. The one source of time stamps in the program.
std::string utc_now();

// Parses ISO-8601 date-times as Python's datetime.fromisoformat does for the forms this program
// writes and reads (date, "T" or " ", time with optional fraction, optional "Z" or +hh:mm offset).
// A value without an offset is taken as UTC. Nullopt when the text is not such a value.
std::optional<SystemTime> parse_iso8601(std::string_view text);

}  // namespace pemble
