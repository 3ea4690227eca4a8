#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.h"

namespace pemble {

// The time zone a report shows its times in: its name and its offset from UTC, in seconds, at a
// moment given in Unix seconds.
struct ReportTimeZone {
  std::string name;
  std::function<long(std::int64_t)> offset_at;
};

// The computer's own zone (the platform's name of it and the C library's offsets).
ReportTimeZone computer_time_zone();
// A zone of one offset all year.
ReportTimeZone fixed_time_zone(std::string name, long offset_seconds);

// "UTC+08:00", "UTC-03:30", "UTC+00:00".
std::string utc_offset_text(long offset_seconds);

// The local date ("2026-05-01") of an ISO-8601 time stamp in the zone; empty when unreadable.
std::string local_date(const std::string& stamp, const ReportTimeZone& zone);

// Everything a report shows of one target.
struct ScamReportData {
  Target target;
  std::vector<Message> messages;  // oldest first
  std::vector<TargetIndicator> indicators;
  std::string generated_at;  // utc_now when it was made
  ReportTimeZone zone = fixed_time_zone("UTC", 0);
};

// The name of a target's files, without the extension: the contact's name and the local dates of
// its first and last message ("王小明_2026-05-01_2026-05-03", one date when both are the same,
// none without messages), in characters every common system takes in a file name.
std::string report_file_stem(const Target& target, const std::vector<Message>& messages,
                             const ReportTimeZone& zone);

// "zh-TW", "en" and "ja".
bool is_report_language(std::string_view lang);

// A self-contained printable page in the given language: the contact's name as LINE shows it, the
// period, the exchanges and the time wasted, the indicators grouped by kind with where they were
// first and last seen, the whole conversation with its times and who wrote each reply, and where
// to report it. Times are local times of the data's zone with UTC in brackets. No scripts, no
// outside resources, one inline style sheet (A4 in print, one column on a phone); every stored
// text is HTML-escaped, so it is safe to open from disk, and what the other side wrote shows its
// invisible characters as marks (mark_invisible_characters), so that none of them turns or hides
// what the page shows.
std::string scam_report_html(const ScamReportData& data, std::string_view lang);

// The indicators as CSV (RFC 4180, UTF-8 with a byte-order mark, CRLF line ends). A cell that a
// spreadsheet would run as a formula (starting with =, +, -, @, a tab or a carriage return) is
// written as a formula of one text constant, ="…", which a spreadsheet shows as exactly the text
// and which calls nothing; one too long for a spreadsheet's text constants (255 characters) or
// spanning lines starts with an apostrophe instead. The value and raw columns hold what was
// written; value_shown and raw_shown, the last two, hold it with its invisible characters as
// marks, for reading.
std::string indicators_csv(const std::vector<TargetIndicator>& indicators);

// Milliseconds between the target's first and last recorded reply; 0 without two of them.
std::int64_t time_wasted_ms(const Target& target);

}  // namespace pemble
