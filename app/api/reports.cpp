/*
 * Turns what the repository stores about one target into answers for the API: a JSON list of its
 * indicators, a downloadable report, and the names such downloads are saved under. The report path
 * checks its two options first, then gathers target, indicators, zone and messages into one data
 * object, and renders CSV, JSON or HTML from it. Nothing is written back to the repository, and no
 * state is kept between calls.
 */
#include "api/reports.h"

#include <chrono>

#include "api/payloads.h"
#include "api/wire.h"
#include "report/scam_report.h"
#include "storage/repositories.h"
#include "support/text.h"
#include "support/time.h"

namespace pemble {
namespace {

Json indicator_list(const std::vector<TargetIndicator>& indicators) {
  Json list = Json::array();
  for (const TargetIndicator& i : indicators) list.push_back(indicator_for_api(i));
  return list;
}

// The report's indicators with what each shows beside what was written ("value" and "raw" stay as
// they are for programs that read them).
Json shown_indicator_list(const std::vector<TargetIndicator>& indicators) {
  Json list = Json::array();
  for (const TargetIndicator& i : indicators) {
    Json item = indicator_for_api(i);
    item["valueShown"] = mark_invisible_characters(i.value);
    item["rawShown"] = mark_invisible_characters(i.raw);
    list.push_back(std::move(item));
  }
  return list;
}

// These characters go unescaped into both forms of the filename. Quotes, backslashes and line
// breaks are outside the set, so a contact's name cannot end the quoted string or the header
// early.
bool plain_ascii(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// The computer's zone the page's times are in: its name and its offset from UTC now.
Json time_zone_object(const ReportTimeZone& zone) {
  // The offset is the one in force now, so with daylight saving it can differ from the offset that
  // applied when an older message was written.
  const auto now = std::chrono::floor<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return Json{{"name", zone.name}, {"utcOffset", utc_offset_text(zone.offset_at(now))}};
}

ValidationError query_error(const char* name, const std::string& allowed) {
  return ValidationError(
      {ValidationIssue{Json::array({"query", name}), "Input should be " + allowed, "enum"}});
}

}  // namespace

std::string attachment_disposition(const std::string& filename) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string fallback;
  std::string encoded;
  for (const char ch : filename) {
    // Plain char may be signed: without the cast, byte 0xE7 would be negative, pass for ASCII in
    // the range test below and give a negative index into HEX.
    const auto c = static_cast<unsigned char>(ch);
    if (plain_ascii(c)) {
      fallback.push_back(ch);
      encoded.push_back(ch);
      continue;
    }
    // One "_" in the stand-in for each character: none for a UTF-8 continuation byte.
    if (c == ' ') {
      fallback.push_back(' ');
    } else if (c < 0x80 || c >= 0xC0) {
      fallback.push_back('_');
    }
    // Every byte is escaped, continuation bytes included: "王" (E7 8E 8B) adds "%E7%8E%8B" here but
    // a single "_" to the fallback.
    encoded += '%';
    encoded += HEX[c >> 4];
    encoded += HEX[c & 0xF];
  }
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

std::string export_file_name(Repository& repository, const std::string& target_id) {
  const Target target = repository.get_target(target_id);
  return report_file_stem(target, repository.list_messages(target_id), computer_time_zone()) +
         ".conversation.json";
}

Json target_indicators(Repository& repository, const std::string& target_id) {
  const Target target = repository.get_target(target_id);
  return Json{{"targetId", target.id},
              {"indicators", indicator_list(repository.list_indicators(target.id))}};
}

ReportFile target_report(Repository& repository, const std::string& target_id,
                         const std::optional<std::string>& lang,
                         const std::optional<std::string>& format) {
  const std::string language = lang.value_or("zh-TW");
  const std::string kind = format.value_or("html");
  // Both options are checked before the repository is read, so a bad one is reported even when the
  // target is unknown. The language must be valid for CSV and JSON too, though only the HTML page
  // uses it.
  if (!is_report_language(language)) throw query_error("lang", "'zh-TW', 'en' or 'ja'");
  if (kind != "html" && kind != "json" && kind != "csv") {
    throw query_error("format", "'html', 'json' or 'csv'");
  }

  ScamReportData data;
  data.target = repository.get_target(target_id);
  data.indicators = repository.list_indicators(target_id);
  data.generated_at = utc_now();
  data.zone = computer_time_zone();
  data.messages = repository.list_messages(target_id);
  const std::string stem = report_file_stem(data.target, data.messages, data.zone);

  if (kind == "csv")
    return {"text/csv; charset=utf-8", stem + ".indicators.csv", indicators_csv(data.indicators)};
  if (kind == "json") {
    // Both ends stay null when there are no messages; front() and back() on an empty list would be
    // undefined. Otherwise the period relies on the order list_messages gives.
    Json period = Json{{"from", nullptr}, {"to", nullptr}};
    if (!data.messages.empty()) {
      period["from"] = data.messages.front().created_at;
      period["to"] = data.messages.back().created_at;
    }
    Json target = target_for_api(data.target);
    target["nameShown"] = mark_invisible_characters(data.target.name);
    const Json body = Json{{"target", std::move(target)},
                           {"generatedAt", data.generated_at},
                           {"timeZone", time_zone_object(data.zone)},
                           {"period", period},
                           {"exchanges", data.target.round_trips},
                           {"timeWastedMs", time_wasted_ms(data.target)},
                           {"indicators", shown_indicator_list(data.indicators)}};
    // With the replace handler, invalid UTF-8 in stored text becomes U+FFFD; the default handler
    // would throw and the report would fail.
    return {"application/json", stem + ".report.json",
            body.dump(2, ' ', false, Json::error_handler_t::replace)};
  }
  return {"text/html; charset=utf-8", stem + "." + language + ".html",
          scam_report_html(data, language)};
}

}  // namespace pemble
