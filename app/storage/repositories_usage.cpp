/*
 * Keeps the metrics report state as three app_metadata rows and works out the whole hours of total
 * duration. The three rows count as one unit: read_report_state yields them together or not at
 * all. The first acceptance sets the baseline, and later ones can only raise the accepted hours.
 */
#include <algorithm>
#include <map>

#include "storage/repositories.h"
#include "storage/rows.h"
#include "platform/uuid.h"

namespace pemble {

namespace {

constexpr const char* BASELINE_HOURS = "metrics_baseline_hours";
constexpr const char* REGISTERED_AT = "metrics_registered_at";
constexpr const char* ACCEPTED_HOURS = "metrics_accepted_hours";
constexpr std::int64_t MS_PER_HOUR = 3'600'000;

// nullopt means that the key has no row; unusable text is returned as it is and turned down later
// by parse_decimal_integer.
std::optional<std::string> read_value(Connection& connection, const char* key) {
  auto query = connection.prepare("SELECT value FROM app_metadata WHERE key = ?");
  query.bind(1, key);
  if (!query.executeStep()) return std::nullopt;
  return query.getColumn("value").getString();
}

// Complete (all three keys) and valid (integers, baseline >= 0, registration > 0, accepted >=
// baseline).
std::optional<MetricsReportState> read_report_state(Connection& connection) {
  auto baseline_text = read_value(connection, BASELINE_HOURS);
  auto registered_text = read_value(connection, REGISTERED_AT);
  auto accepted_text = read_value(connection, ACCEPTED_HOURS);
  if (!baseline_text || !registered_text || !accepted_text) return std::nullopt;
  auto baseline = parse_decimal_integer(*baseline_text);
  auto registered = parse_decimal_integer(*registered_text);
  auto accepted = parse_decimal_integer(*accepted_text);
  if (!baseline || !registered || !accepted) return std::nullopt;
  if (*baseline < 0 || *registered <= 0 || *accepted < *baseline) return std::nullopt;
  return MetricsReportState{*baseline, *registered, *accepted};
}

// Stores the number as decimal text, the form that read_report_state parses back.
void write_value(Connection& connection, const char* key, std::int64_t value) {
  auto insert = connection.prepare(
      "INSERT INTO app_metadata (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = "
      "excluded.value");
  insert.bind(1, key);
  insert.bind(2, std::to_string(value));
  insert.exec();
}

}  // namespace

std::string Repository::get_or_create_installation_id() { return database_->installation_id(); }

std::int64_t Repository::whole_duration_hours() {
  std::int64_t total = dashboard_metrics().total_duration_ms;
  // A negative total becomes 0 and a started hour is dropped: 7,199,999 ms gives 1.
  return std::max<std::int64_t>(total, 0) / MS_PER_HOUR;
}

std::optional<MetricsReportState> Repository::get_metrics_report_state() {
  return with_connection(*database_,
                         [&](Connection& connection) { return read_report_state(connection); });
}

void Repository::save_metrics_report_acceptance(std::int64_t accepted_hours,
                                                std::int64_t registered_at) {
  // A negative baseline would make read_report_state reject the saved state.
  std::int64_t hours = std::max<std::int64_t>(accepted_hours, 0);
  with_connection(*database_, [&](Connection& connection) {
    // Begun before the read, so that the choice below and the writes that follow from it belong to
    // the same write.
    connection.begin_write();
    if (auto state = read_report_state(connection)) {
      // Accepted hours never go down: 12 stored and 9 given stays 12, 15 given becomes 15. The
      // baseline and the stored registration time stay, and registered_at is ignored.
      write_value(connection, ACCEPTED_HOURS, std::max(state->accepted_hours, hours));
      // Leaves only the lambda; with_connection still commits the write.
      return;
    }
    // Reached when the state is missing, partial or invalid. Leftover rows go first, then baseline
    // and accepted start out equal, so 30 hours is stored as 30 and 30.
    auto remove = connection.prepare("DELETE FROM app_metadata WHERE key IN (?, ?, ?)");
    remove.bind(1, BASELINE_HOURS);
    remove.bind(2, REGISTERED_AT);
    remove.bind(3, ACCEPTED_HOURS);
    remove.exec();
    write_value(connection, BASELINE_HOURS, hours);
    // Must be above 0, or the state reads back as absent and the next save starts over with a new
    // baseline.
    write_value(connection, REGISTERED_AT, registered_at);
    write_value(connection, ACCEPTED_HOURS, hours);
  });
}

}  // namespace pemble
