/*
 * Builds the program's Config from the environment, the home directory, the executable's place and
 * the platform. The small readers at the top differ in how they treat a value that is present but
 * blank, and load_config picks one for each setting. It then chooses the resource paths and the
 * per-user directories, from which the database and log paths follow. config() runs this once and
 * keeps the result for the whole process.
 */
#include "base/config.h"

#include <system_error>

#include "platform/locale.h"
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
  // Unlike trimmed, a value of only white space counts as absent here: "  " trims to "" and gives
  // the fallback.
  const auto value = environment(name);
  const std::string text = value ? trim(*value) : std::string();
  return text.empty() ? fallback : text;
}

// The char8_t string tells std::filesystem that the bytes are UTF-8. From plain char, Windows
// would read them in its narrow code page and could garble a non-ASCII user name.
fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// An empty exe_dir must stop here, or "resources" would be looked up relative to the working
// directory. In a macOS bundle, Contents/MacOS leads to Contents/Resources. The error_code
// overloads make an unreadable or missing directory count as not found instead of throwing.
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

}  // namespace

Config load_config(EnvironmentReader environment, const fs::path& home) {
  return load_config(environment, home, executable_dir(), current_platform());
}

Config load_config(EnvironmentReader environment, const fs::path& home, const fs::path& exe_dir,
                   Platform platform) {
  Config c;
  c.MANAGEMENT_URL = std::string("http://") + API_HOST + ":" + std::to_string(API_PORT) + "/";

  // Must be set before the endpoints below, since `site` refers to this field and forms the front
  // of their defaults.
  c.MAKER_SITE_URL = without_trailing_slash(PEMBLE_MAKER_SITE);
  const std::string& site = c.MAKER_SITE_URL;
  // Read verbatim, so setting the variable to an empty string gives an empty URL and not the
  // default.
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
  // Only "1", after trimming, switches logging on; "true" or "yes" leaves it off.
  c.LOG_ENABLED = trimmed(environment, "PEMBLE_LOG_ENABLED", "0") == "1";
  c.OPENAI_BASE_URL = base_url(environment, "PEMBLE_OPENAI_BASE_URL", PEMBLE_OPENAI_BASE_URL);
  c.TOLVA_BASE_URL = base_url(environment, "PEMBLE_TOLVA_BASE_URL", PEMBLE_TOLVA_BASE_URL);

  c.PROJECT_DIR = fs::path(PEMBLE_SOURCE_DIR);
  c.RESOURCE_DIR = find_resource_dir(exe_dir, platform);
  // Both paths come from the same choice, so a packaged build never mixes its own resources with
  // those of the project tree.
  if (c.RESOURCE_DIR) {
    c.FRONTEND_DIST = *c.RESOURCE_DIR / "frontend";
    c.LOGO_PATH = *c.RESOURCE_DIR / "logo.png";
  } else {
    c.FRONTEND_DIST = c.PROJECT_DIR / "app" / "frontend" / "dist";
    c.LOGO_PATH = c.PROJECT_DIR / "web" / "images" / "logo.png";
  }

  // "Pemble" gives ".pemble", the hidden directory under home used by the Windows logs and by all
  // data on other platforms.
  const std::string dot_name = "." + ascii_lower(APP_NAME);
  switch (platform) {
    case Platform::windows: {
      // An empty LOCALAPPDATA would put the database in whatever directory the program starts in.
      const auto local = environment("LOCALAPPDATA");
      const fs::path root =
          local && !local->empty() ? utf8_path(*local) : home / "AppData" / "Local";
      c.DATA_DIR = root / APP_NAME;
      c.CACHE_DIR = c.DATA_DIR / "cache";
      // Logs go under home and not under DATA_DIR, so on Windows the two lie in separate trees.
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
  // These two need the directories chosen in the switch, so they come after it.
  c.DATABASE_PATH = c.DATA_DIR / "pemble.sqlite3";
  c.LOG_PATH = c.LOG_DIR / "pemble.log";
  return c;
}

// The static is initialised once even when several threads call first. Environment changes after
// that call have no effect, so whatever adjusts the environment has to run earlier.
const Config& config() {
  // Computed on first use, so that the launcher's environment step has already run.
  static const Config value = load_config(&read_process_environment, home_dir());
  return value;
}

// Goes through config(), so calling this also fixes the configuration if nothing has done so yet.
std::string about_url_for_locale(std::string_view locale) {
  return normalize_locale(locale) == "ja" ? config().ABOUT_PEMBLE_JA_URL
                                          : config().ABOUT_PEMBLE_URL;
}

}  // namespace pemble
