// Windows' system layer.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/system.h"
#include "platform/threads.h"
#include "platform/win32/text.h"

namespace pemble {

namespace {

namespace fs = std::filesystem;

fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8_from_wide(const wchar_t* value) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value, -1, out.data(), size, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

// Set by the console control handler, waited for by the watcher thread.
HANDLE termination_raised = nullptr;

// Ctrl+C and Ctrl+Break in the console, the console window closing, the user logging off and the
// system shutting down all arrive as console control events, on a thread of the system's.
BOOL WINAPI handle_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(termination_raised);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns (Windows allows about five seconds): the quit gets that
      // long to stop monitoring and close the database, and ends the process itself.
      SetEvent(termination_raised);
      Sleep(4500);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::optional<std::string> read_process_environment(const char* name) {
  // The wide environment, so that non-ASCII values arrive intact as UTF-8.
  const int wide_name_size = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  std::wstring wide_name(static_cast<std::size_t>(wide_name_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name, -1, wide_name.data(), wide_name_size);
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (!value) return std::nullopt;
  return utf8_from_wide(value);
}

void set_process_environment_default(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;
  _putenv_s(name, value);
}

Platform current_platform() { return Platform::windows; }

fs::path executable_dir() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return {};
  buffer.resize(n);
  return fs::path(buffer).parent_path();
}

fs::path home_dir() {
  if (const auto profile = read_process_environment("USERPROFILE"); profile && !profile->empty()) {
    return utf8_path(*profile);
  }
  const auto drive = read_process_environment("HOMEDRIVE");
  const auto path = read_process_environment("HOMEPATH");
  if (drive && path) return utf8_path(*drive + *path);
  return fs::current_path();
}

std::vector<std::string> preferred_languages() { return {}; }

std::optional<std::string> user_default_locale_name() {
  wchar_t name[85] = {};
  const int length = GetUserDefaultLocaleName(name, 85);
  if (length <= 0) return std::nullopt;
  const int size = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8.data(), size, nullptr, nullptr);
  if (!utf8.empty() && utf8.back() == '\0') utf8.pop_back();
  return utf8;
}

std::string local_time_zone_name() {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID && zone.TimeZoneKeyName[0]) {
    const std::string name = win32::to_utf8(zone.TimeZoneKeyName);
    if (!name.empty()) return name;
  }
  return "UTC";
}

LocalTime local_time_at(std::time_t when) {
  LocalTime local;
  std::tm utc{};
  _tzset();  // TZ, when the process set it since the last call
  if (localtime_s(&local.fields, &when) != 0 || gmtime_s(&utc, &when) != 0) return local;
  // The local and the UTC fields, both read as UTC, are the offset apart.
  std::tm fields = local.fields;
  const std::time_t utc_seconds = _mkgmtime(&utc);
  const std::time_t local_seconds = _mkgmtime(&fields);
  if (utc_seconds != -1 && local_seconds != -1) {
    local.offset_seconds = static_cast<long>(local_seconds - utc_seconds);
  }
  return local;
}

bool display_available() { return true; }

void route_termination_signals(std::function<void()> on_signal) {
  // Console control events rather than the C library's signal emulation, which never delivers
  // SIGTERM and knows nothing of the console closing or the session ending.
  termination_raised = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (termination_raised == nullptr) throw std::runtime_error("cannot create the termination event");
  start_thread("PembleSignalWatch", [on_signal = std::move(on_signal)] {
    while (WaitForSingleObject(termination_raised, INFINITE) == WAIT_OBJECT_0) on_signal();
  });
  if (!SetConsoleCtrlHandler(&handle_console_event, TRUE)) {
    throw std::runtime_error("cannot install the console control handler");
  }
}

bool attach_parent_console() {
  const auto usable = [](HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
  };
  // Standard handles that already lead somewhere (a file, a pipe) are kept: the program was started
  // with its output redirected.
  const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE kept[3] = {};
  for (int i = 0; i < 3; ++i) kept[i] = GetStdHandle(which[i]);
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  FILE* stream = nullptr;
  FILE* streams[3] = {stdin, stdout, stderr};
  for (int i = 0; i < 3; ++i) {
    if (usable(kept[i])) {
      SetStdHandle(which[i], kept[i]);
    } else {
      // The C library's streams were set up before the console was there.
      freopen_s(&stream, i == 0 ? "CONIN$" : "CONOUT$", i == 0 ? "r" : "w", streams[i]);
    }
  }
  return true;
}

void open_hidden_console_if_none() {
  if (GetConsoleWindow() != nullptr) return;
  const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE kept[3] = {};
  for (int i = 0; i < 3; ++i) kept[i] = GetStdHandle(which[i]);
  if (!AllocConsole()) return;
  for (int i = 0; i < 3; ++i) {
    if (kept[i] != nullptr && kept[i] != INVALID_HANDLE_VALUE) SetStdHandle(which[i], kept[i]);
  }
  if (HWND console = GetConsoleWindow()) ShowWindow(console, SW_HIDE);
}

void show_error_message(const std::string& title, const std::string& text) {
  MessageBoxW(nullptr, win32::to_wide(text).c_str(), win32::to_wide(title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

void set_os_thread_name(const std::string& name) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  if (n <= 0) return;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), n);
  // Looked up at run time: older Windows versions and SDK headers do not have it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description) set_description(GetCurrentThread(), wide.c_str());
}

long process_id() { return static_cast<long>(GetCurrentProcessId()); }

const char* line_ending() { return "\r\n"; }

std::FILE* open_for_append(const fs::path& path) { return _wfopen(path.c_str(), L"ab"); }

void create_private_directories(const fs::path& directory) {
  if (directory.empty()) return;
  fs::create_directories(directory);
}

void create_private_file(const fs::path& path) { (void)path; }

bool create_private_file(const fs::path& path, std::string_view content) {
  std::error_code error;
  if (fs::exists(path, error)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) {
    throw fs::filesystem_error("cannot write the file", path,
                               std::make_error_code(std::errc::io_error));
  }
  return true;
}

void restrict_new_files_to_owner() {}

std::size_t raise_open_file_limit() { return 0; }

void restrict_to_owner(const fs::path& path) noexcept { (void)path; }

void restrict_tree_to_owner(const fs::path& directory) noexcept { (void)directory; }

}  // namespace pemble
