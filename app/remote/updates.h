#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "support/http_client.h"
#include "support/json.h"

namespace pemble {

// Platforms we publish downloads for, in the order their links are offered everywhere.
inline constexpr std::array<std::string_view, 2> SUPPORTED_PLATFORMS = {"windows", "macos"};

// major.minor.patch; compares number by number, major first.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// The three numbers of a text made of exactly three groups of ASCII digits joined by "." (no prefix,
// suffix or surrounding space; leading zeros ignored). Nullopt for anything else, non-text included.
std::optional<Version> parse_version(const Json& value);

// True for text that parses as a URL with scheme "https" (any letter case) and a non-empty host.
bool is_valid_https_url(const Json& value);

// The update result, as the local API serves it and the panel shows it (camelCase keys):
//   {"checked": false, "updateAvailable": false}                       before the check has finished
//   {"checked": true, "updateAvailable": false}                        no update, or the check failed
//   {"checked": true, "updateAvailable": true, "latestVersion": "...",
//    "downloads": {"windows": "https://...", "macos": "https://..."}}   a newer version with links
Json initial_update_result();
Json no_update_result();

// Turns a parsed manifest into the no-update or the update form for the running version.
Json normalize_manifest(const Json& manifest, std::string_view current_version);

// What the local API and the panel read the update result through.
class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  // A copy of the current update result; changing it never changes the source.
  virtual Json snapshot() const = 0;
};

// The outcome of this run's update check. Written once by the check thread, read from any thread.
class UpdateState : public UpdateSource {
 public:
  Json snapshot() const override;
  // Stores the first result given; later calls change nothing.
  void finish(const Json& result);
  bool finished() const;

 private:
  mutable std::mutex lock_;
  Json result_ = initial_update_result();
  bool finished_ = false;
};

// Fetches the manifest (redirects followed, no headers of our own) and always ends with the state
// finished: any failure on the way finishes it with no update. Never throws.
void check_remote_update(UpdateState& state, std::string_view current_version, std::string_view manifest_url,
                         std::shared_ptr<HttpClient> client = nullptr,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace pemble
