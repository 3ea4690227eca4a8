#include "base/config.h"

#include <cstdlib>
#include <system_error>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#elif defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#include <mach-o/dyld.h>
#include <pwd.h>
#include <unistd.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include "support/text.h"

namespace pemble {
namespace {

namespace fs = std::filesystem;

std::string without_trailing_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Absent: the default. Present: the value as it is, even when empty.
std::string verbatim(EnvironmentReader environment, const char* name, const std::string& fallback) {
  const auto value = environment(name);
  return value ? *value : fallback;
}

// Absent: the default. Present: the value without surrounding white space, even when that leaves
// nothing.
std::string trimmed(EnvironmentReader environment, const char* name, const std::string& fallback) {
  const auto value = environment(name);
  return value ? trim(*value) : fallback;
}

// Provider base URLs: an empty value would leave the provider unreachable, so it keeps the default.
std::string base_url(EnvironmentReader environment, const char* name, const std::string& fallback) {
  const auto value = environment(name);
  const std::string text = value ? trim(*value) : std::string();
  return text.empty() ? fallback : text;
}

fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::optional<fs::path> find_resource_dir(const fs::path& exe_dir, Platform platform) {
  if (exe_dir.empty()) return std::nullopt;
  std::error_code ec;
  if (fs::is_directory(exe_dir / "resources", ec)) return exe_dir / "resources";
  if (platform == Platform::macos && exe_dir.filename() == "MacOS" &&
      fs::is_directory(exe_dir.parent_path() / "Resources", ec)) {
    return exe_dir.parent_path() / "Resources";
  }
  return std::nullopt;
}

#if defined(__APPLE__)
std::string cf_string(CFStringRef value) {
  const CFIndex length = CFStringGetLength(value);
  const CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
  std::string out(static_cast<std::size_t>(size), '\0');
  if (!CFStringGetCString(value, out.data(), size, kCFStringEncodingUTF8)) return {};
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::vector<std::string> apple_languages() {
  std::vector<std::string> languages;
  CFPropertyListRef value =
      CFPreferencesCopyAppValue(CFSTR("AppleLanguages"), kCFPreferencesCurrentApplication);
  if (!value) return languages;
  if (CFGetTypeID(value) == CFArrayGetTypeID()) {
    const auto array = static_cast<CFArrayRef>(value);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
      const auto item = CFArrayGetValueAtIndex(array, i);
      if (item && CFGetTypeID(item) == CFStringGetTypeID())
        languages.push_back(cf_string(static_cast<CFStringRef>(item)));
    }
  }
  CFRelease(value);
  return languages;
}
#endif

}  // namespace

std::optional<std::string> read_process_environment(const char* name) {
#if defined(_WIN32)
  // The wide environment, so that non-ASCII values arrive intact as UTF-8.
  const int wide_name_size = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  std::wstring wide_name(static_cast<std::size_t>(wide_name_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name, -1, wide_name.data(), wide_name_size);
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (!value) return std::nullopt;
  const int size = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value, -1, out.data(), size, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
#else
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
#endif
}

Platform current_platform() {
#if defined(_WIN32)
  return Platform::windows;
#elif defined(__APPLE__)
  return Platform::macos;
#else
  return Platform::other;
#endif
}

fs::path executable_dir() {
  std::error_code ec;
#if defined(_WIN32)
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return {};
  buffer.resize(n);
  return fs::path(buffer).parent_path();
#elif defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  const fs::path exe = fs::weakly_canonical(buffer, ec);
  return ec ? fs::path(buffer).parent_path() : exe.parent_path();
#else
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
#endif
}

fs::path home_dir() {
#if defined(_WIN32)
  if (const auto profile = read_process_environment("USERPROFILE"); profile && !profile->empty()) {
    return utf8_path(*profile);
  }
  const auto drive = read_process_environment("HOMEDRIVE");
  const auto path = read_process_environment("HOMEPATH");
  if (drive && path) return utf8_path(*drive + *path);
  return fs::current_path();
#else
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return fs::current_path();
#endif
}

Config load_config(EnvironmentReader environment, const fs::path& home) {
  return load_config(environment, home, executable_dir(), current_platform());
}

Config load_config(EnvironmentReader environment, const fs::path& home, const fs::path& exe_dir,
                   Platform platform) {
  Config c;
  c.MANAGEMENT_URL = std::string("http://") + API_HOST + ":" + std::to_string(API_PORT) + "/";

  c.MAKER_SITE_URL = without_trailing_slash(PEMBLE_MAKER_SITE);
  const std::string& site = c.MAKER_SITE_URL;
  c.REMOTE_CATALOG_URL =
      verbatim(environment, "PEMBLE_REMOTE_CATALOG_URL", site + "/pemble-catalog.php");
  c.PEMBLE_APP_TOKEN = verbatim(environment, "PEMBLE_APP_TOKEN", "");
  c.REMOTE_METRICS_URL =
      verbatim(environment, "PEMBLE_REMOTE_METRICS_URL", site + "/pemble-metrics.php");
  c.REMOTE_UPDATE_URL = trimmed(environment, "PEMBLE_UPDATE_URL", site + "/pemble-update.json");
  c.PEMBLE_METRICS_APP_TOKEN = trimmed(environment, "PEMBLE_METRICS_APP_TOKEN", "");
  c.REGION_LOOKUP_URL = verbatim(environment, "PEMBLE_REGION_LOOKUP_URL", PEMBLE_REGION_LOOKUP_URL);
  c.ABOUT_PEMBLE_URL = verbatim(environment, "PEMBLE_ABOUT_URL", site + "/about_pemble.html");
  c.ABOUT_PEMBLE_JA_URL =
      verbatim(environment, "PEMBLE_ABOUT_JA_URL", site + "/about_pemble_ja.html");
  c.TOLVA_KEY = trimmed(environment, "PEMBLE_TOLVA_KEY", "");
  c.LOG_ENABLED = trimmed(environment, "PEMBLE_LOG_ENABLED", "0") == "1";
  c.OPENAI_BASE_URL = base_url(environment, "PEMBLE_OPENAI_BASE_URL", PEMBLE_OPENAI_BASE_URL);
  c.TOLVA_BASE_URL = base_url(environment, "PEMBLE_TOLVA_BASE_URL", PEMBLE_TOLVA_BASE_URL);

  c.PROJECT_DIR = fs::path(PEMBLE_SOURCE_DIR);
  c.RESOURCE_DIR = find_resource_dir(exe_dir, platform);
  if (c.RESOURCE_DIR) {
    c.FRONTEND_DIST = *c.RESOURCE_DIR / "frontend";
    c.LOGO_PATH = *c.RESOURCE_DIR / "logo.png";
  } else {
    c.FRONTEND_DIST = c.PROJECT_DIR / "app" / "frontend" / "dist";
    c.LOGO_PATH = c.PROJECT_DIR / "web" / "images" / "logo.png";
  }

  const std::string dot_name = "." + ascii_lower(APP_NAME);
  switch (platform) {
    case Platform::windows: {
      // An empty LOCALAPPDATA would put the database in whatever directory the program starts in.
      const auto local = environment("LOCALAPPDATA");
      const fs::path root =
          local && !local->empty() ? utf8_path(*local) : home / "AppData" / "Local";
      c.DATA_DIR = root / APP_NAME;
      c.CACHE_DIR = c.DATA_DIR / "cache";
      c.LOG_DIR = home / dot_name / "logs";
      break;
    }
    case Platform::macos:
      c.DATA_DIR = home / "Library" / "Application Support" / APP_NAME;
      c.CACHE_DIR = home / "Library" / "Caches" / APP_NAME;
      c.LOG_DIR = home / "Library" / "Logs" / APP_NAME;
      break;
    case Platform::other:
      c.DATA_DIR = home / dot_name;
      c.CACHE_DIR = c.DATA_DIR / "cache";
      c.LOG_DIR = c.DATA_DIR / "logs";
      break;
  }
  c.DATABASE_PATH = c.DATA_DIR / "pemble.sqlite3";
  c.LOG_PATH = c.LOG_DIR / "pemble.log";
  return c;
}

const Config& config() {
  // Computed on first use, so that the launcher's environment step has already run.
  static const Config value = load_config(&read_process_environment, home_dir());
  return value;
}

std::string normalize_locale(std::optional<std::string_view> identifier) {
  std::string text(identifier.value_or(""));
  for (char& ch : text) {
    if (ch == '_') ch = '-';
  }
  text = ascii_lower(text);
  auto starts = [&](std::string_view prefix) { return text.rfind(prefix, 0) == 0; };
  if (text == "zh-tw" || starts("zh-hant") || starts("chinese (traditional)") ||
      starts("chinese-traditional")) {
    return "zh-TW";
  }
  if (text == "ja" || starts("ja-")) return "ja";
  return "en";
}

std::string preferred_locale_from(const std::vector<std::string>& preferred_languages,
                                  std::optional<std::string_view> fallback) {
  if (!preferred_languages.empty()) return normalize_locale(preferred_languages.front());
  return normalize_locale(fallback);
}

std::string preferred_locale(std::optional<std::string_view> fallback) {
#if defined(__APPLE__)
  return preferred_locale_from(apple_languages(), fallback);
#else
  return preferred_locale_from({}, fallback);
#endif
}

std::string about_url_for_locale(std::string_view locale) {
  return normalize_locale(locale) == "ja" ? config().ABOUT_PEMBLE_JA_URL
                                          : config().ABOUT_PEMBLE_URL;
}

}  // namespace pemble
