// The POSIX parts of the system layer, shared by macOS and Linux.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <string_view>
#include <utility>

#include "platform/system.h"
#include "platform/threads.h"

namespace pemble {

namespace {

// The write end of the signal pipe, for the handler.
std::atomic<int> signal_write_fd{-1};

void handle_signal(int signal_number) {
  (void)signal_number;
  // The handler can interrupt code that is about to check errno, and write may change it, so the
  // old value is put back.
  const int saved = errno;
  const int fd = signal_write_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    // The write end is non-blocking, so on a full pipe the byte is dropped instead of hanging the
    // handler. The bytes already waiting still wake the watcher.
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

std::optional<std::string> read_process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

void set_process_environment_default(const char* name, const char* value) {
  ::setenv(name, value, 0);
}

std::filesystem::path home_dir() {
  // An empty HOME counts as unset. The account's entry comes next, and the current directory is
  // the last resort.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return std::filesystem::current_path();
}

std::optional<std::string> user_default_locale_name() { return std::nullopt; }

namespace {

// "Asia/Taipei" out of ".../zoneinfo/Asia/Taipei"; empty when the path holds no zone name.
std::string zone_from_path(std::string_view path) {
  const std::size_t at = path.rfind("zoneinfo/");
  return at == std::string_view::npos ? std::string() : std::string(path.substr(at + 9));
}

}  // namespace

std::string local_time_zone_name() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view value = tz;
    if (value.front() == ':') value.remove_prefix(1);
    if (value.front() == '/') {
      if (std::string zone = zone_from_path(value); !zone.empty()) return zone;
    } else if (!value.empty()) {
      return std::string(value);
    }
  }
  std::error_code error;
  const std::filesystem::path link = std::filesystem::read_symlink("/etc/localtime", error);
  if (!error) {
    if (std::string zone = zone_from_path(link.string()); !zone.empty()) return zone;
  }
  tzset();
  const LocalTime now = local_time_at(std::time(nullptr));
  if (now.fields.tm_zone && *now.fields.tm_zone) return now.fields.tm_zone;
  return "UTC";
}

LocalTime local_time_at(std::time_t when) {
  LocalTime local;
  tzset();
  if (localtime_r(&when, &local.fields)) local.offset_seconds = local.fields.tm_gmtoff;
  return local;
}

// The order matters: the pipe is made, its write end stored and the watcher started before the
// handlers are installed, so the first signal caught already has somewhere to go. The descriptors
// are left open, since the handler may write at any later time.
void route_termination_signals(std::function<void()> on_signal) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("cannot create the signal pipe");
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  const int read_fd = fds[0];
  signal_write_fd.store(fds[1]);
  start_thread("PembleSignalWatch", [read_fd, on_signal = std::move(on_signal)] {
    char byte = 0;
    for (;;) {
      // Each byte read gives one call of the callback. It runs on an ordinary thread, so it may
      // lock and allocate, which a signal handler must not.
      const ssize_t got = ::read(read_fd, &byte, 1);
      if (got == 1) {
        on_signal();
      } else if (got == 0 || (got < 0 && errno != EINTR)) {
        return;
      }
    }
  });
  struct sigaction action {};
  action.sa_handler = &handle_signal;
  sigemptyset(&action.sa_mask);
  // Lets many system calls that a signal interrupts go on instead of failing with EINTR in
  // unrelated code.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

long process_id() { return static_cast<long>(getpid()); }

const char* line_ending() { return "\n"; }

std::FILE* open_for_append(const std::filesystem::path& path) {
  return std::fopen(path.c_str(), "ab");
}

// Recurses to the nearest existing parent and creates on the way back: for "a/b/c" with only "a"
// present, "b" is made and then "c". The empty path ends the recursion, and a root, which is its
// own parent, is turned into it.
void create_private_directories(const std::filesystem::path& directory) {
  if (directory.empty()) return;
  std::error_code error;
  if (std::filesystem::is_directory(directory, error)) return;
  create_private_directories(directory.parent_path() == directory ? std::filesystem::path()
                                                                  : directory.parent_path());
  // EEXIST is accepted because something else may create the directory between the check and this
  // call.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::filesystem::filesystem_error("cannot create the data directory", directory,
                                            std::error_code(errno, std::generic_category()));
  }
}

void create_private_file(const std::filesystem::path& path) {
  // O_EXCL makes the check and the creation one step, and the mode applies from the start, so the
  // file is never open to others for a moment. A umask can only narrow it further.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    throw std::filesystem::filesystem_error("cannot create the database file", path,
                                            std::error_code(errno, std::generic_category()));
  }
}

bool create_private_file(const std::filesystem::path& path, std::string_view content) {
  const auto fail = [&path](int error) {
    throw std::filesystem::filesystem_error("cannot write the file", path,
                                            std::error_code(error, std::generic_category()));
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    fail(errno);
  }
  std::size_t written = 0;
  // write may take only part of the data: if 4 of 10 bytes are accepted, the next round sends the
  // 6 left from offset 4.
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, as close and unlink can overwrite errno. The partial file is removed, because
      // a later call would otherwise find it and return false as if it were complete.
      const int error = errno;
      ::close(fd);
      ::unlink(path.c_str());
      fail(error);
    }
    written += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  // Kept for the report below, since the descriptor is closed before a failed fsync is thrown.
  const int sync_error = errno;
  if (::close(fd) != 0) fail(errno);
  if (!synced) fail(sync_error);
  return true;
}

bool attach_parent_console() { return true; }

void open_hidden_console_if_none() {}

void show_error_message(const std::string& title, const std::string& text) {
  (void)title;
  (void)text;
}

void restrict_new_files_to_owner() { ::umask(077); }

std::size_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // macOS refuses an unlimited soft limit; its kernel takes at most OPEN_MAX (10240) this way.
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 10240);
      ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limit.rlim_cur);
}

// lstat looks at a symbolic link itself, and a link is neither a directory nor a regular file, so
// its target is left alone. A directory with 0755 becomes 0700 and a file with 0644 becomes 0600.
// Masking only removes bits, so an owner's missing permission isn't added, but a file loses its
// execute bit when group or others had access.
void restrict_to_owner(const std::filesystem::path& path) noexcept {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return;
  if (S_ISDIR(info.st_mode) && (info.st_mode & 077) != 0) {
    ::chmod(path.c_str(), info.st_mode & 0700);
  } else if (S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
    ::chmod(path.c_str(), info.st_mode & 0600);
  }
}

void restrict_tree_to_owner(const std::filesystem::path& directory) noexcept {
  restrict_to_owner(directory);
  std::error_code error;
  std::filesystem::recursive_directory_iterator entries(
      directory, std::filesystem::directory_options::skip_permission_denied, error);
  for (const std::filesystem::recursive_directory_iterator end; !error && entries != end;
       entries.increment(error)) {
    restrict_to_owner(entries->path());
  }
}

}  // namespace pemble
