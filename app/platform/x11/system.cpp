// The Linux desktop's parts of the system layer (POSIX with an X display).

#include <pthread.h>

#include <string_view>
#include <system_error>

#include "platform/system.h"
#include "support/text.h"

namespace pemble {

Platform current_platform() { return Platform::other; }

std::filesystem::path executable_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

std::vector<std::string> preferred_languages() { return {}; }

bool display_available() {
  const auto display = read_process_environment("DISPLAY");
  if (!display || display->empty()) return false;
  // ":N", ":N.S" and "unix:N" are local: their socket must be there, or the toolkit would abort the
  // program trying to reach it.
  std::string_view name = *display;
  if (name.starts_with("unix:")) name.remove_prefix(4);
  if (!name.starts_with(":")) return true;
  const std::string_view number = name.substr(1, name.find('.', 1) - 1);
  if (number.empty()) return false;
  std::error_code error;
  return std::filesystem::exists("/tmp/.X11-unix/X" + std::string(number), error);
}

void set_os_thread_name(const std::string& name) {
  // Linux allows 15 bytes plus the terminator.
  pthread_setname_np(pthread_self(), utf8_prefix(name, 15).c_str());
}

}  // namespace pemble
