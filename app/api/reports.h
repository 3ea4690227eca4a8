#pragma once

#include <optional>
#include <string>

#include "support/json.h"

namespace pemble {

class Repository;

// GET /api/targets/{target_id}/indicators: {"targetId", "indicators": [indicator objects]}, in the
// order they were first seen; NotFoundError "target_not_found" for an unknown target.
Json target_indicators(Repository& repository, const std::string& target_id);

// One downloadable report file.
struct ReportFile {
  std::string content_type;
  std::string filename;  // the contact's name and the period, as report_file_stem makes it
  std::string body;
};

// A Content-Disposition value that saves the response as `filename` (UTF-8): an ASCII stand-in in
// "filename" for old clients, the name itself in RFC 5987's "filename*".
std::string attachment_disposition(const std::string& filename);

// The file name of a target's conversation export ("王小明_2026-05-01_2026-05-03.conversation.json").
std::string export_file_name(Repository& repository, const std::string& target_id);

// GET /api/targets/{target_id}/report: `format` "html" (the default: the printable page in `lang`,
// "zh-TW" by default, else "en" or "ja"), "json" (the target, the period, exchanges, time wasted,
// the computer's time zone as "timeZone": {"name", "utcOffset"}, and the indicators) or "csv" (the indicators). Times are shown in the computer's time zone.
// ValidationError for another format or language; NotFoundError "target_not_found" for an
// unknown target.
ReportFile target_report(Repository& repository, const std::string& target_id,
                         const std::optional<std::string>& lang,
                         const std::optional<std::string>& format);

}  // namespace pemble
