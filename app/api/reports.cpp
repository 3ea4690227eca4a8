#include "api/reports.h"

#include "api/schemas.h"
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

// The target's id as a file name part: ids chosen by a client may hold anything.
std::string file_stem(const std::string& target_id) {
  std::string stem = "pemble-report-";
  for (const char c : target_id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    stem.push_back(plain ? c : '_');
    if (stem.size() >= 100) break;
  }
  return stem;
}

ValidationError query_error(const char* name, const std::string& allowed) {
  return ValidationError(
      {ValidationIssue{Json::array({"query", name}), "Input should be " + allowed, "enum"}});
}

}  // namespace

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
  if (!is_report_language(language)) throw query_error("lang", "'zh-TW', 'en' or 'ja'");
  if (kind != "html" && kind != "json" && kind != "csv") {
    throw query_error("format", "'html', 'json' or 'csv'");
  }

  ScamReportData data;
  data.target = repository.get_target(target_id);
  data.indicators = repository.list_indicators(target_id);
  data.generated_at = utc_now();
  const std::string stem = file_stem(data.target.id);

  if (kind == "csv")
    return {"text/csv; charset=utf-8", stem + ".csv", indicators_csv(data.indicators)};
  data.messages = repository.list_messages(target_id);
  if (kind == "json") {
    Json period = Json{{"from", nullptr}, {"to", nullptr}};
    if (!data.messages.empty()) {
      period["from"] = data.messages.front().created_at;
      period["to"] = data.messages.back().created_at;
    }
    Json target = target_for_api(data.target);
    target["nameShown"] = mark_invisible_characters(data.target.name);
    const Json body = Json{{"target", std::move(target)},
                           {"generatedAt", data.generated_at},
                           {"period", period},
                           {"exchanges", data.target.round_trips},
                           {"timeWastedMs", time_wasted_ms(data.target)},
                           {"indicators", shown_indicator_list(data.indicators)}};
    return {"application/json", stem + ".json",
            body.dump(2, ' ', false, Json::error_handler_t::replace)};
  }
  return {"text/html; charset=utf-8", stem + "." + language + ".html",
          scam_report_html(data, language)};
}

}  // namespace pemble
