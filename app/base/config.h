#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace pemble {

inline constexpr const char* APP_NAME = "Pemble";
inline constexpr const char* APP_VERSION = "1.0.2";
inline constexpr const char* API_HOST = "127.0.0.1";
inline constexpr int API_PORT = 8891;

// Every value fixed when configuration loads. Read through config(); never changes afterwards.
struct Config {
  std::string MANAGEMENT_URL;  // "http://127.0.0.1:8891/"

  // Endpoints (environment overrides with their treatment; defaults from the deployment values).
  std::string REMOTE_CATALOG_URL;
  std::string PEMBLE_APP_TOKEN;
  std::string REMOTE_METRICS_URL;
  std::string REMOTE_UPDATE_URL;
  std::string PEMBLE_METRICS_APP_TOKEN;
  std::string REGION_LOOKUP_URL;
  std::string ABOUT_PEMBLE_URL;
  std::string ABOUT_PEMBLE_JA_URL;
  std::string TOLVA_KEY;  // PEMBLE_TOLVA_KEY, trimmed
  bool LOG_ENABLED = false;

  // The maker's web site ("https://host", no trailing slash): prefix of allowed about-page images.
  std::string MAKER_SITE_URL;
  // Chat-completions base URLs of the two providers (PEMBLE_OPENAI_BASE_URL,
  // PEMBLE_TOLVA_BASE_URL).
  std::string OPENAI_BASE_URL;
  std::string TOLVA_BASE_URL;

  // Resources: the packaged build's resource directory, or the project tree.
  std::optional<std::filesystem::path> RESOURCE_DIR;
  std::filesystem::path PROJECT_DIR;
  std::filesystem::path FRONTEND_DIST;
  std::filesystem::path LOGO_PATH;

  std::filesystem::path DATA_DIR;
  std::filesystem::path CACHE_DIR;
  std::filesystem::path LOG_DIR;
  std::filesystem::path DATABASE_PATH;  // DATA_DIR / "pemble.sqlite3"
  std::filesystem::path LOG_PATH;       // LOG_DIR / "pemble.log"
};

// Reads an environment variable: nullopt when absent, the value (possibly empty) when present.
// The process's own reader is read_process_environment.
using EnvironmentReader = std::optional<std::string> (*)(const char* name);

// Builds a configuration from an environment (tests pass their own reader and home directory). The
// packaged build is recognised by a "resources" directory beside the executable (on macOS also the
// bundle's "../Resources"); without one, resources come from the project tree.
Config load_config(EnvironmentReader environment, const std::filesystem::path& home);
Config load_config(EnvironmentReader environment, const std::filesystem::path& home,
                   const std::filesystem::path& executable_dir, Platform platform);

// The process-wide configuration, computed on first use from the real environment.
const Config& config();

// The about page for the locale (normalize_locale): the Japanese page for "ja", otherwise the
// default page.
std::string about_url_for_locale(std::string_view locale);

}  // namespace pemble
