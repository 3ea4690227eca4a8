#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"

namespace pemble {

inline constexpr const char* LOGGER_NAME = "pemble";
inline constexpr std::uintmax_t MAX_LOG_BYTES = 2000000;
inline constexpr int LOG_BACKUP_COUNT = 3;

enum class LogLevel { info, warning, error };

// A named child of "pemble" ("pemble.app", "pemble.monitor", "pemble.ai", "pemble.line"). All of
// them write into the one "pemble" file handler installed by configure_diagnostics.
struct Logger {
  std::string name = LOGGER_NAME;
};

inline Logger get_logger(std::string name) { return Logger{std::move(name)}; }

// An event's fields, in the caller's order.
using LogFields = std::vector<std::pair<std::string, Json>>;

// Sets the process-wide diagnostics switch and (re)installs the size-rotating "pemble.log" handler.
// Off: no directory or file is created and any earlier handler is closed. Throws when diagnostics
// are on and the log directory cannot be created.
Logger configure_diagnostics(const std::filesystem::path& log_path, bool enabled);

// One compact JSON line: "timestamp", "event", "pid", "thread", then the fields. Never throws.
// With attach_exception, the exception being handled (std::current_exception) follows on the next
// lines.
void log_event(const Logger& logger, const std::string& event, LogLevel level = LogLevel::info,
               bool attach_exception = false, const LogFields& fields = {});

// Shorthand for an information event with fields.
inline void log_event(const Logger& logger, const std::string& event, const LogFields& fields) {
  log_event(logger, event, LogLevel::info, false, fields);
}

// Whether configure_diagnostics last switched diagnostics on.
bool diagnostics_enabled();

// The JSON text of one event as log_event writes it (without line ending or exception details).
std::string format_log_line(const std::string& event, const LogFields& fields = {});

// The log file writer behind the "pemble" handler: appends whole lines, and before a line that
// would carry the file to `max_bytes` or more moves the file to "<name>.1" (older backups shift up,
// the oldest beyond `backup_count` is deleted) and starts a fresh file. Not synchronised: the
// caller holds the lock.
class RotatingLogFile {
 public:
  // Opens (creating or appending to) the file; throws std::filesystem::filesystem_error when it
  // cannot.
  RotatingLogFile(std::filesystem::path path, std::uintmax_t max_bytes, int backup_count);
  ~RotatingLogFile();
  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

  // Writes the line and the platform's line ending; false when it could not be written.
  bool write(std::string_view line);

 private:
  bool _open();
  void _close();
  void _rotate();

  std::filesystem::path path_;
  std::uintmax_t max_bytes_;
  int backup_count_;
  std::FILE* file_ = nullptr;
};

// The name of an exception's kind for the "error_type" field (e.g. "AiTimeoutError",
// "runtime_error"). Kinds of the program's own families register their names by deriving from
// NamedError.
std::string error_type_name(const std::exception& error);

// Base for the program's error families: carries the kind's name for error_type_name.
class NamedError {
 public:
  virtual ~NamedError() = default;
  virtual const char* kind_name() const noexcept = 0;
};

}  // namespace pemble
