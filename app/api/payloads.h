#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/providers.h"
#include "storage/records.h"
#include "support/errors.h"
#include "support/json.h"

namespace pemble {

// Request bodies: the rules each payload must pass and the values it gives.

// One offending field of a request body, as the validation answer lists it.
struct ValidationIssue {
  Json loc;  // ["body", key, ...]; just ["body"] for rules over the whole body
  std::string msg;
  std::string type;
  bool operator==(const ValidationIssue&) const = default;
};

// A request body that breaks its payload rules; answered 422 with {"detail": [...]} before anything
// is stored.
class ValidationError : public std::runtime_error, public NamedError {
 public:
  explicit ValidationError(std::vector<ValidationIssue> issues);
  const char* kind_name() const noexcept override { return "ValidationError"; }
  const std::vector<ValidationIssue>& issues() const noexcept { return issues_; }
  // [{"loc": [...], "msg": "...", "type": "..."}, ...]
  Json detail() const;

 private:
  std::vector<ValidationIssue> issues_;
};

inline constexpr std::int64_t DEFAULT_DRAFT_EXPIRY_MINUTES = 30;
inline constexpr std::int64_t MAX_DRAFT_EXPIRY_MINUTES = 7 * 24 * 60;
inline constexpr const char* DEFAULT_WEAPON_ID = "persona-only";
inline constexpr std::int64_t MAX_IDLE_SECONDS_BEFORE_ACTING = 3600;
inline constexpr const char* DELAY_RANGE_MESSAGE =
    "replyDelayMaxSeconds must be greater than or equal to replyDelayMinSeconds";

// A validated settings body: every field present, defaults filled in.
struct SettingsPayload {
  std::string ai_provider;
  std::string openai_api_key;
  std::string openai_model = DEFAULT_OPENAI_MODEL;
  std::int64_t check_interval_seconds = 0;
  std::int64_t reply_delay_min_seconds = 0;
  std::int64_t reply_delay_max_seconds = 0;
  // Whether the body named the key at all: a body without it leaves the stored key as it is.
  bool openai_api_key_given = true;
  // Absent from a body that does not name them (a front end of an older version): an update keeps
  // what is stored.
  std::optional<ReplyMode> reply_mode;
  std::optional<std::int64_t> draft_expiry_minutes;
  std::optional<std::int64_t> idle_seconds_before_acting;
  // The compatible server's; absent (kept as stored) when the body does not name them.
  std::optional<std::string> compatible_base_url;
  std::optional<std::string> compatible_api_key;
  std::optional<std::string> compatible_model;

  Settings settings() const;
  SettingsValues values() const;
};

struct TargetPayload {
  std::string name;
  std::string age_group;
  std::string gender;
  std::string persona_id;
  CatalogSource persona_source = CatalogSource::base;
  std::string weapon_id = DEFAULT_WEAPON_ID;
  CatalogSource weapon_source = CatalogSource::base;
  bool reply_enabled = false;

  // Every field, defaults included; no id.
  TargetValues values() const;
};

struct CustomItemPayload {
  std::string name;
  std::string text;
  std::optional<std::string> image_data_url;
  std::optional<std::string> source_base_id;

  CustomItemValues values() const;
};

// Where a body's issues are reported: ["body"] for a request body, deeper for items inside the
// whole state ("body", "targets", 3).
using JsonPath = std::vector<Json>;

// The payload rules. Fields are read under their camelCase wire name or their snake_case name (the
// wire name wins when both are given); other keys are ignored. Each throws ValidationError listing
// every offending field.
SettingsPayload parse_settings_payload(const Json& body, const JsonPath& at = {"body"});
TargetPayload parse_target_payload(const Json& body, const JsonPath& at = {"body"});
CustomItemPayload parse_custom_item_payload(const Json& body, const JsonPath& at = {"body"});
// The reply toggle: an object of booleans; "replyEnabled" (false when missing).
bool parse_reply_toggle(const Json& body);

// How long a pause of monitoring lasts unless the request names it, and its bounds, in minutes.
inline constexpr std::int64_t DEFAULT_PAUSE_MINUTES = 30;
inline constexpr std::int64_t MAX_PAUSE_MINUTES = 24 * 60;
// The pause request: "minutes" from 1 to MAX_PAUSE_MINUTES, DEFAULT_PAUSE_MINUTES when missing.
std::int64_t parse_pause_minutes(const Json& body);

// Non-throwing forms that add their issues to `issues` and give the payload only when it passed.
std::optional<SettingsPayload> check_settings_payload(const Json& body, const JsonPath& at,
                                                      std::vector<ValidationIssue>& issues);
std::optional<TargetPayload> check_target_payload(const Json& body, const JsonPath& at,
                                                  std::vector<ValidationIssue>& issues);
std::optional<CustomItemPayload> check_custom_item_payload(const Json& body, const JsonPath& at,
                                                           std::vector<ValidationIssue>& issues);

// How deep a request body's arrays and objects may nest: deeper bodies are refused before they are
// parsed, so that no later step (a copy, a serialisation) recurses without bound.
inline constexpr std::size_t MAX_BODY_NESTING = 64;

// A request body that must be a JSON object: empty, malformed, nested deeper than MAX_BODY_NESTING,
// holding a number beyond the double range (anywhere, also in keys that are ignored) or of another
// type throws ValidationError.
Json parse_object_body(std::string_view body);

// The longest picture a custom item may carry, as its data URL.
inline constexpr std::size_t MAX_IMAGE_DATA_URL_BYTES = 1536 * 1024;
// A custom item's picture: "data:image/png;base64,", "data:image/jpeg;base64," or
// "data:image/webp;base64," followed by base64 text, MAX_IMAGE_DATA_URL_BYTES in all at most.
bool is_allowed_image_data_url(std::string_view url);

// The key to store for a settings body: the stored key when the body left the key out or sent back
// its mask, else the body's (the empty text clears it).
std::string resolve_api_key(const SettingsPayload& payload, const std::string& stored);
// The same for the compatible server's key.
std::string resolve_compatible_api_key(const SettingsPayload& payload, const std::string& stored);

}  // namespace pemble
