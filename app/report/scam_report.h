#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.h"

namespace pemble {

// Everything a report shows of one target.
struct ScamReportData {
  Target target;
  std::vector<Message> messages;  // oldest first
  std::vector<TargetIndicator> indicators;
  std::string generated_at;  // utc_now when it was made
};

// "zh-TW", "en" and "ja".
bool is_report_language(std::string_view lang);

// A self-contained printable page in the given language: the contact's name as LINE shows it, the
// period, the exchanges and the time wasted, the indicators grouped by kind with where they were
// first and last seen, and the whole conversation with its times. No scripts, no outside
// resources, inline styles only; every stored text is HTML-escaped, so it is safe to open from
// disk, and what the other side wrote shows its invisible characters as marks
// (mark_invisible_characters), so that none of them turns or hides what the page shows.
std::string scam_report_html(const ScamReportData& data, std::string_view lang);

// The indicators as CSV (RFC 4180, UTF-8 with a byte-order mark, CRLF line ends). A cell that a
// spreadsheet would run as a formula (starting with =, +, -, @, a tab or a carriage return) starts
// with an apostrophe instead. The value and raw columns hold what was written; value_shown and
// raw_shown, the last two, hold it with its invisible characters as marks, for reading.
std::string indicators_csv(const std::vector<TargetIndicator>& indicators);

// Milliseconds between the target's first and last recorded reply; 0 without two of them.
std::int64_t time_wasted_ms(const Target& target);

// Text made safe inside HTML elements and quoted attributes.
std::string html_escape(std::string_view text);

}  // namespace pemble
