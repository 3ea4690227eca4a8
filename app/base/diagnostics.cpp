#include "base/diagnostics.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <typeinfo>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif
#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include "support/threads.h"
#include "support/time.h"

namespace pemble {
namespace {

#if defined(_WIN32)
constexpr const char* LINE_END = "\r\n";
#else
constexpr const char* LINE_END = "\n";
#endif

long process_id() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

std::string demangle(const char* name) {
#if defined(__GNUG__)
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  if (status == 0 && out) return out.get();
#endif
  std::string text(name);
  for (const char* prefix : {"class ", "struct "}) {
    const std::string p(prefix);
    if (text.rfind(p, 0) == 0) text.erase(0, p.size());
  }
  return text;
}

// The type's own name, without namespaces or enclosing classes ("std::runtime_error" ->
// "runtime_error").
std::string unqualified(const std::string& name) {
  const auto template_start = name.find('<');
  const std::string head = name.substr(0, template_start);
  const auto colon = head.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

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
      if (!cause.empty()) text += std::string(LINE_END) + "Caused by: " + cause;
    }
  } catch (...) {
    text = "unknown exception";
  }
  return text;
}

// The one handler of the diagnostic logger: installed by configure_diagnostics, used under its
// mutex.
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
#if defined(_WIN32)
  file_ = _wfopen(path_.c_str(), L"ab");
#else
  file_ = std::fopen(path_.c_str(), "ab");
#endif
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
  const std::string record = std::string(line) + LINE_END;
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

Logger configure_diagnostics(const std::filesystem::path& log_path, bool enabled) {
  enabled_flag.store(enabled);
  std::lock_guard lock(handler_mutex);
  handler.reset();
  if (!enabled) return Logger{LOGGER_NAME};
  if (log_path.has_parent_path()) std::filesystem::create_directories(log_path.parent_path());
  handler = std::make_unique<RotatingLogFile>(log_path, MAX_LOG_BYTES, LOG_BACKUP_COUNT);
  return Logger{LOGGER_NAME};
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

void log_event(const Logger& logger, const std::string& event, LogLevel level,
               bool attach_exception, const LogFields& fields) {
  (void)logger;  // every child of "pemble" writes into the one handler
  (void)level;   // the threshold is information, so every level is written; lines carry no level
  if (!enabled_flag.load()) return;
  try {
    std::string line = format_log_line(event, fields);
    if (attach_exception) {
      const std::string details = describe_exception(std::current_exception());
      if (!details.empty()) line += LINE_END + details;
    }
    std::lock_guard lock(handler_mutex);
    if (handler) handler->write(line);
  } catch (...) {
    // A record that cannot be built or written is dropped; the caller goes on.
  }
}

std::string error_type_name(const std::exception& error) {
  if (const auto* named = dynamic_cast<const NamedError*>(&error)) return named->kind_name();
  return unqualified(demangle(typeid(error).name()));
}

}  // namespace pemble
