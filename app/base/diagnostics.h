#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "support/json.h"

namespace pemble {

inline constexpr std::uintmax_t MAX_LOG_BYTES = 2000000;
inline constexpr int LOG_BACKUP_COUNT = 3;

// An event's fields, in the caller's order.
using LogFields = std::vector<std::pair<std::string, Json>>;

// Sets the process-wide diagnostics switch and (re)installs the size-rotating "pemble.log" file.
// Off: no directory or file is created and any earlier file is closed. Throws when diagnostics are
// on and the log directory cannot be created.
void configure_diagnostics(const std::filesystem::path& log_path, bool enabled);

// Writes one compact JSON line while diagnostics are on: "timestamp", "event", "pid", "thread",
// then the fields. Never throws.
void log_event(const std::string& event, const LogFields& fields = {});

// log_event's line followed by the exception being handled (std::current_exception) and its nested
// causes on the next lines. Never throws.
void log_failure(const std::string& event, const LogFields& fields = {});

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

}  // namespace pemble
