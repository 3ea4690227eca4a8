#include "base/diagnostics.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/system.h"
#include "platform/threads.h"
#include "support/time.h"

namespace pemble {
namespace {

std::string describe_exception(const std::exception_ptr& error) {
  if (!error) return {};
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = error_type_name(e) + ": " + e.what();
    try {
      std::rethrow_if_nested(e);
    } catch (...) {
      const std::string cause = describe_exception(std::current_exception());
      if (!cause.empty()) text += std::string(line_ending()) + "Caused by: " + cause;
    }
  } catch (...) {
    text = "unknown exception";
  }
  return text;
}

// The one log file: installed by configure_diagnostics, used under its mutex.
std::atomic<bool> enabled_flag{false};
std::mutex handler_mutex;
std::unique_ptr<RotatingLogFile> handler;

}  // namespace

RotatingLogFile::RotatingLogFile(std::filesystem::path path, std::uintmax_t max_bytes,
                                 int backup_count)
    : path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count) {
  if (!_open()) {
    throw std::filesystem::filesystem_error("cannot open the log file", path_,
                                            std::make_error_code(std::errc::io_error));
  }
}

RotatingLogFile::~RotatingLogFile() { _close(); }

bool RotatingLogFile::_open() {
  file_ = open_for_append(path_);
  // The log names targets and shows what the monitor did: its files are their owner's alone.
  if (file_) restrict_to_owner(path_);
  return file_ != nullptr;
}

void RotatingLogFile::_close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void RotatingLogFile::_rotate() {
  _close();
  std::error_code ec;
  auto backup = [this](int n) {
    return std::filesystem::path(path_.string() + "." + std::to_string(n));
  };
  // Oldest first, so that every move has a free place to go; a missing file is simply skipped.
  std::filesystem::remove(backup(backup_count_), ec);
  for (int n = backup_count_ - 1; n >= 1; --n) {
    if (std::filesystem::exists(backup(n), ec))
      std::filesystem::rename(backup(n), backup(n + 1), ec);
  }
  if (backup_count_ > 0) {
    std::filesystem::rename(path_, backup(1), ec);
  } else {
    std::filesystem::remove(path_, ec);
  }
  _open();
}

bool RotatingLogFile::write(std::string_view line) {
  if (!file_ && !_open()) return false;
  const std::string record = std::string(line) + line_ending();
  if (max_bytes_ > 0 && std::fseek(file_, 0, SEEK_END) == 0) {
    const long size = std::ftell(file_);
    // An empty file is never rotated: that would only push a real backup out for an empty one.
    if (size > 0 && static_cast<std::uintmax_t>(size) + record.size() >= max_bytes_) {
      _rotate();
      if (!file_) return false;
    }
  }
  const bool written = std::fwrite(record.data(), 1, record.size(), file_) == record.size();
  return std::fflush(file_) == 0 && written;
}

void configure_diagnostics(const std::filesystem::path& log_path, bool enabled) {
  enabled_flag.store(enabled);
  std::lock_guard lock(handler_mutex);
  handler.reset();
  if (!enabled) return;
  if (log_path.has_parent_path()) create_private_directories(log_path.parent_path());
  handler = std::make_unique<RotatingLogFile>(log_path, MAX_LOG_BYTES, LOG_BACKUP_COUNT);
}

bool diagnostics_enabled() { return enabled_flag.load(); }

std::string format_log_line(const std::string& event, const LogFields& fields) {
  Json record = Json::object();
  record["timestamp"] = utc_now();
  record["event"] = event;
  record["pid"] = process_id();
  record["thread"] = current_thread_name();
  for (const auto& [name, value] : fields) record[name] = value;
  // Compact, non-ASCII as UTF-8, and broken UTF-8 replaced rather than failing the event.
  return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

void write_event(const std::string& event, const LogFields& fields, bool attach_exception) {
  if (!enabled_flag.load()) return;
  try {
    std::string line = format_log_line(event, fields);
    if (attach_exception) {
      const std::string details = describe_exception(std::current_exception());
      if (!details.empty()) line += line_ending() + details;
    }
    std::lock_guard lock(handler_mutex);
    if (handler) handler->write(line);
  } catch (...) {
    // A record that cannot be built or written is dropped; the caller goes on.
  }
}

}  // namespace

void log_event(const std::string& event, const LogFields& fields) {
  write_event(event, fields, false);
}

void log_failure(const std::string& event, const LogFields& fields) {
  write_event(event, fields, true);
}

}  // namespace pemble
