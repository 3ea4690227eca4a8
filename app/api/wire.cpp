/*
 * Turns stored records, the monitor's state and the provider rows into the JSON objects that the
 * API answers with or exports, and error codes into sentences for people. Every converter works
 * from its argument alone and keeps nothing between calls; the constant table of error sentences
 * is all they have in common. A missing optional value goes out as null under its usual key, so a
 * reader finds the same keys in every object of a kind. Response objects use camelCase keys and
 * the export rows snake_case, so the two forms of a draft are not interchangeable. API keys pass
 * through the mask on their way out.
 */
#include "api/wire.h"

#include <optional>
#include <utility>

#include "api/key_mask.h"

namespace pemble {

// Each row names the settings it takes, so the page can show just those inputs. A provider that
// takes a key and a model but no base URL gets ["apiKey", "model"]; one that takes none of the
// three gets an empty array, not null.
Json providers_for_api(const Providers& providers) {
  Json rows = Json::array();
  for (const ProviderRow* row : providers.offered()) {
    Json fields = Json::array();
    if (row->takes_base_url) fields.push_back("baseUrl");
    if (row->takes_key) fields.push_back("apiKey");
    if (row->takes_model) fields.push_back("model");
    rows.push_back(
        Json{{"id", row->id}, {"fields", std::move(fields)}, {"keyRequired", row->needs_key}});
  }
  return rows;
}

namespace {

// Keeps "absent" apart from "empty": no value becomes JSON null, while an empty string stays "".
Json optional_text(const std::optional<std::string>& value) {
  // Both arms are built as Json so that the conditional has one type that can hold either a string
  // or null. A bare nullptr beside the string would not produce a JSON null.
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// The message ids are optional because the link to a message may be unknown; the key is still
// sent, with null.
Json indicator_for_api(const TargetIndicator& indicator) {
  // The ids are 64-bit integers, which optional_text does not take, so the same value-or-null rule
  // is repeated here for numbers.
  const auto id = [](const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"kind", indicator.kind},
              {"value", indicator.value},
              {"raw", indicator.raw},
              {"source", indicator.source},
              {"count", indicator.seen_count},
              {"firstSeenAt", indicator.first_seen_at},
              {"lastSeenAt", indicator.last_seen_at},
              {"firstMessageId", id(indicator.first_message_id)},
              {"lastMessageId", id(indicator.last_message_id)}};
}

Json target_for_api(const Target& target) {
  // Member by member into a reserved object: a state read writes fifty of these, and the
  // initializer-list form copied every value twice and grew the object five times.
  Json out = Json::object();
  // A reference into `out` itself, so the members land in the returned object without a copy.
  // get_ref throws if the value is not an object, which is why `out` starts as Json::object() and
  // not as a null value.
  auto& members = out.get_ref<Json::object_t&>();
  // Matches the 14 emplace calls below. Raise it together with them: a fifteenth member would
  // still be stored, but the object would have to grow for it.
  members.reserve(14);
  // emplace does not overwrite, so if a key were added twice the first value would stay and the
  // second would be dropped silently.
  members.emplace("id", target.id);
  members.emplace("name", target.name);
  members.emplace("ageGroup", target.age_group);
  members.emplace("gender", target.gender);
  members.emplace("personaId", target.persona_id);
  members.emplace("personaSource", target.persona_source);
  members.emplace("weaponId", target.weapon_id);
  members.emplace("weaponSource", target.weapon_source);
  members.emplace("replyEnabled", target.reply_enabled);
  members.emplace("status", target.status);
  members.emplace("roundTrips", target.round_trips);
  // The three times stay null until the stored target has them, so a reader can take null as "has
  // not happened yet".
  members.emplace("firstReplyAt", optional_text(target.first_reply_at));
  members.emplace("lastReplyAt", optional_text(target.last_reply_at));
  members.emplace("endedAt", optional_text(target.ended_at));
  return out;
}

// The picture and the base item it was derived from are optional and go out as null when absent;
// the other members are sent as stored.
Json custom_for_api(const CustomItem& item) {
  return Json{{"id", item.id},
              {"name", item.name},
              {"text", item.text},
              {"imageDataUrl", optional_text(item.image_data_url)},
              {"sourceBaseId", optional_text(item.source_base_id)},
              {"createdAt", item.created_at},
              {"updatedAt", item.updated_at}};
}

// Neither stored key leaves in clear: each goes through api_key_mask, and a separate "...Set" flag
// says whether there is one. The flags are computed from the stored keys and not from the masks,
// so a reader need not interpret the mask's form. A new secret setting needs the same pair of
// members.
Json settings_for_api(const Settings& settings) {
  return Json{{"aiProvider", settings.ai_provider},
              {"openAiApiKey", api_key_mask(settings.openai_api_key)},
              {"openAiApiKeySet", !settings.openai_api_key.empty()},
              {"openAiModel", settings.openai_model},
              {"checkIntervalSeconds", settings.check_interval_seconds},
              {"replyDelayMinSeconds", settings.reply_delay_min_seconds},
              {"replyDelayMaxSeconds", settings.reply_delay_max_seconds},
              {"replyMode", settings.reply_mode},
              {"draftExpiryMinutes", settings.draft_expiry_minutes},
              {"idleSecondsBeforeActing", settings.idle_seconds_before_acting},
              {"compatibleBaseUrl", settings.compatible_base_url},
              {"compatibleApiKey", api_key_mask(settings.compatible_api_key)},
              {"compatibleApiKeySet", !settings.compatible_api_key.empty()},
              {"compatibleModel", settings.compatible_model}};
}

Json metrics_for_api(const DashboardMetrics& metrics) {
  return Json{{"targetCount", metrics.target_count},
              {"totalRoundTrips", metrics.total_round_trips},
              {"totalDurationMs", metrics.total_duration_ms},
              {"endedCount", metrics.ended_count}};
}

// The screenshot is reported as a yes or no. Its path names a place on this computer's disk and
// stays out of the answer.
Json draft_for_api(const ReplyDraft& draft) {
  return Json{{"id", draft.id},
              {"targetId", draft.target_id},
              {"status", draft.status},
              {"incomingSummary", draft.incoming_summary},
              {"proposedReply", draft.proposed_reply},
              {"approvedReply", optional_text(draft.approved_reply)},
              {"failure", optional_text(draft.failure)},
              {"hasScreenshot", draft.screenshot_path.has_value()},
              {"createdAt", draft.created_at},
              {"updatedAt", draft.updated_at}};
}

// Kept apart from draft_for_api because the keys follow the stored row's naming and there is no
// screenshot member at all, not even the flag. A field added to drafts has to be added in both
// functions.
Json draft_for_export(const ReplyDraft& draft) {
  return Json{{"id", draft.id},
              {"target_id", draft.target_id},
              {"status", draft.status},
              {"incoming_summary", draft.incoming_summary},
              {"proposed_reply", draft.proposed_reply},
              {"approved_reply", optional_text(draft.approved_reply)},
              {"failure", optional_text(draft.failure)},
              {"created_at", draft.created_at},
              {"updated_at", draft.updated_at}};
}

// The author is null for a message that has none recorded, and the key is present either way.
Json message_for_export(const Message& message) {
  return Json{{"id", message.id},
              {"target_id", message.target_id},
              {"role", message.role},
              {"content", message.content},
              {"created_at", message.created_at},
              {"written_by", message.written_by ? Json(*message.written_by) : Json(nullptr)}};
}

Json monitor_failure_for_api(const MonitorFailure& failure) {
  return Json{{"target", failure.target}, {"message", failure.message}, {"at", failure.at}};
}

// Built by assignment, one member after another, which sets the order of the keys; insert a new
// member where the reader should see it.
Json monitor_snapshot_for_api(const MonitorSnapshot& snapshot) {
  Json out = Json::object();
  out["enabled"] = snapshot.enabled;
  out["testMode"] = snapshot.test_mode;
  out["status"] = snapshot.status;
  out["message"] = snapshot.message;
  out["currentTarget"] = optional_text(snapshot.current_target);
  out["aiTimeoutAlert"] = snapshot.ai_timeout_alert;
  out["selectedTargetCount"] = snapshot.selected_target_count;
  // The same object shape as monitor_failure_for_api gives elsewhere, or null when no failure is
  // recorded; the optional is read only after it was tested.
  out["lastFailure"] =
      snapshot.last_failure ? monitor_failure_for_api(*snapshot.last_failure) : Json(nullptr);
  out["paused"] = snapshot.paused;
  out["pausedUntil"] = optional_text(snapshot.paused_until);
  return out;
}

namespace {

// What each code says to a person reading the answer; the code itself is for programs.
constexpr std::pair<std::string_view, std::string_view> ERROR_MESSAGES[] = {
    {"not_found", "There is nothing at this address."},
    {"method_not_allowed", "This address does not take that method."},
    {"duplicate_host_header", "The request names more than one host."},
    {"invalid_request_target", "The request's target is not a path."},
    {"token_required", "This request needs the API's access token."},
    {"login_code_invalid", "This login code is not valid, or was used or ran out already."},
    {"token_invalid", "This is not the API's access token."},
    {"login_required", "Send a login code or the API's access token."},
    {"host_not_allowed", "The API answers only to its own loopback address."},
    {"origin_not_allowed", "Requests from other web pages are refused."},
    {"payload_too_large", "The request body is too large."},
    {"unsupported_media_type", "Send the request body as plain, uncompressed application/json."},
    {"database_busy", "The database is busy; try again in a moment."},
    {"monitor_not_configured", "Monitoring is not available in this run of Pemble."},
    {"monitor_not_running", "Monitoring is off; start it before pausing it."},
    {"about_content_unavailable", "The about page could not be fetched."},
    {"reply_contains_link", "The reply contains a link, and Pemble never sends one."},
    {"screenshot_not_found", "This draft has no screenshot."},
    {"target_not_found", "There is no such target."},
    {"duplicate_target_name", "Another target already has this name."},
    {"persona_not_found", "There is no such persona."},
    {"weapon_not_found", "There is no such tactic."},
    {"invalid_target_name",
     "A target's name must have 1 to 200 characters, not all blank, and no control characters."},
    {"catalog_kind_not_found", "The kind must be persona or weapon."},
    {"custom_item_not_found", "There is no such persona or tactic of yours."},
    {"duplicate_custom_name", "Another persona or tactic of yours already has this name."},
    {"custom_item_in_use", "A target still uses this persona or tactic."},
    {"custom_persona_rejected",
     "The persona was refused: it may describe a person, but not give tasks, links or contacts."},
    {"persona_review_unavailable",
     "The persona could not be reviewed: the reply model did not answer. Try again later."},
    {"draft_not_found", "There is no such draft."},
    {"draft_not_pending", "This draft is no longer waiting for review."},
    {"secret_store_unavailable",
     "The key cannot be kept: this computer offers no keyring (on Linux, a Secret Service)."},
    {"settings_not_found", "The settings are missing from the database."},
    {"system_prompt_not_found", "The reply prompt is missing from the database."},
    {"conflict", "The request conflicts with what is stored."},
    {"repository_error", "The request could not be carried out."},
};

}  // namespace

// Looks the code up in the table from the top and returns a copy of the first exact match. The
// comparison is case-sensitive: "target_not_found" gives "There is no such target.", while
// "Target_Not_Found" falls through to the general sentence.
std::string error_message(std::string_view code) {
  for (const auto& [known, message] : ERROR_MESSAGES) {
    if (known == code) return std::string(message);
  }
  // Never the code again: a code without words of its own still gets a sentence.
  return "The request could not be carried out.";
}

// The code is passed on as given even when the table lacks it, so programs can still tell unknown
// codes apart although people read the same general sentence. It is copied into a string because
// the view may not outlive the call.
Json error_body(std::string_view code) {
  return Json{{"code", std::string(code)}, {"message", error_message(code)}};
}

}  // namespace pemble
