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
  std::string filename;  // ASCII letters, digits, "-", "_" and "." only
  std::string body;
};

// GET /api/targets/{target_id}/report: `format` "html" (the default: the printable page in `lang`,
// "zh-TW" by default, else "en" or "ja"), "json" (the target, the period, exchanges, time wasted
// and the indicators) or "csv" (the indicators). ValidationError for another format or language;
// NotFoundError "target_not_found" for an unknown target.
ReportFile target_report(Repository& repository, const std::string& target_id,
                         const std::optional<std::string>& lang,
                         const std::optional<std::string>& format);

}  // namespace pemble
