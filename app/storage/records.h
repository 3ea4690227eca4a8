#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/vocabulary.h"

namespace pemble {

// Stored records. Members carry the database's column names; nullable columns are optionals.

inline constexpr std::int64_t DEFAULT_IDLE_SECONDS_BEFORE_ACTING = 20;
// The OpenAI account's model where the user names none: the stored settings start with it.
inline constexpr const char* DEFAULT_OPENAI_MODEL = "gpt-5.5";

// The single settings row, without its key.
struct Settings {
  std::string ai_provider;
  std::string
      openai_api_key;  // the real key in the process; the column holds only a protected form
  std::string openai_model;
  std::int64_t check_interval_seconds = 0;
  std::int64_t reply_delay_min_seconds = 0;
  std::int64_t reply_delay_max_seconds = 0;
  ReplyMode reply_mode = ReplyMode::automatic;
  std::int64_t draft_expiry_minutes = 30;
  // How long the user must have left mouse and keyboard alone before the monitor drives LINE; 0
  // lets it act at once.
  std::int64_t idle_seconds_before_acting = DEFAULT_IDLE_SECONDS_BEFORE_ACTING;
  // An OpenAI-compatible server of the user's choice (ai_provider "compatible"): its base URL
  // ("http://127.0.0.1:8080/v1"), its key (optional; protected like the OpenAI key) and model.
  std::string compatible_base_url{};
  std::string compatible_api_key{};
  std::string compatible_model{};

  bool operator==(const Settings&) const = default;
};

// A partial settings change: every present member is overlaid on the stored settings.
struct SettingsValues {
  std::optional<std::string> ai_provider{};
  std::optional<std::string> openai_api_key{};
  std::optional<std::string> openai_model{};
  std::optional<std::int64_t> check_interval_seconds{};
  std::optional<std::int64_t> reply_delay_min_seconds{};
  std::optional<std::int64_t> reply_delay_max_seconds{};
  std::optional<ReplyMode> reply_mode{};
  std::optional<std::int64_t> draft_expiry_minutes{};
  std::optional<std::int64_t> idle_seconds_before_acting{};
  std::optional<std::string> compatible_base_url{};
  std::optional<std::string> compatible_api_key{};
  std::optional<std::string> compatible_model{};

  bool operator==(const SettingsValues&) const = default;
};

// One row of `targets`.
struct Target {
  std::string id;
  std::string name;
  std::string name_key;
  std::string age_group;
  std::string gender;
  std::string persona_id;
  CatalogSource persona_source = CatalogSource::base;
  std::string weapon_id;
  CatalogSource weapon_source = CatalogSource::base;
  bool reply_enabled = false;
  TargetStatus status = TargetStatus::active;
  std::int64_t round_trips = 0;
  std::optional<std::string> first_reply_at{};
  std::optional<std::string> last_reply_at{};
  std::optional<std::string> ended_at{};
  std::string created_at;
  std::string updated_at;

  bool operator==(const Target&) const = default;
};

// The fields a caller may give when creating or updating a target. `id` counts only on creation;
// status, counters and times are not part of it, so no caller can set them through an update.
struct TargetValues {
  std::optional<std::string> id{};
  std::optional<std::string> name{};
  std::optional<std::string> age_group{};
  std::optional<std::string> gender{};
  std::optional<std::string> persona_id{};
  std::optional<CatalogSource> persona_source{};
  std::optional<std::string> weapon_id{};
  std::optional<CatalogSource> weapon_source{};
  std::optional<bool> reply_enabled{};

  bool operator==(const TargetValues&) const = default;
};

// One row of `messages`.
struct Message {
  std::int64_t id = 0;
  std::string target_id;
  MessageRole role = MessageRole::scammer;
  std::string content;
  std::string created_at;
  // For a reply, who wrote it; absent for incoming messages and for replies stored through
  // add_message, which count as the model's.
  std::optional<ReplyAuthor> written_by{};

  bool operator==(const Message&) const = default;
};

// One row of `custom_items`: a user's own persona (kind "persona") or stalling tactic ("weapon").
struct CustomItem {
  std::string id;
  ItemKind kind = ItemKind::persona;
  std::string name;
  std::string name_key;
  std::string text;
  std::optional<std::string> image_data_url{};
  std::optional<std::string> source_base_id{};
  std::string created_at;
  std::string updated_at;

  bool operator==(const CustomItem&) const = default;
};

// What a caller gives when saving a custom item; absent name and text count as empty, absent image
// and source id are stored as null.
struct CustomItemValues {
  std::optional<std::string> name{};
  std::optional<std::string> text{};
  std::optional<std::string> image_data_url{};
  std::optional<std::string> source_base_id{};

  bool operator==(const CustomItemValues&) const = default;
};

// One row of `base_personas`.
struct BasePersona {
  std::string id;
  std::string age_group;
  std::string gender;
  std::string name_zh_tw;
  std::string name_en;
  std::string name_ja;
  std::string content_zh_tw;
  std::string content_en;
  std::string content_ja;
  std::string image;
  std::int64_t sort_order = 0;
  std::string updated_at;

  bool operator==(const BasePersona&) const = default;
};

// One persona of a replacement catalog; its position in the list becomes its sort order.
struct BasePersonaValues {
  std::string id;
  std::optional<std::string> age_group{};  // "20-35" when absent
  std::string gender;
  std::string name_zh_tw;
  std::string name_en;
  std::string name_ja;
  std::string content_zh_tw;
  std::string content_en;
  std::string content_ja;
  std::string image;

  bool operator==(const BasePersonaValues&) const = default;
};

// Totals over all targets for the dashboard.
struct DashboardMetrics {
  std::int64_t target_count = 0;
  std::int64_t total_round_trips = 0;
  std::int64_t total_duration_ms = 0;
  std::int64_t ended_count = 0;

  bool operator==(const DashboardMetrics&) const = default;
};

// One row of `indicators`: something a target revealed (a link, an account, a wallet, ...), with the
// messages and times where it was first and last seen and in how many messages it was seen.
struct TargetIndicator {
  std::int64_t id = 0;
  std::string target_id;
  std::string kind;
  std::string value;
  std::string raw;
  // "message" once read in a message's text; "screenshot" when only recognised.
  IndicatorSource source = IndicatorSource::message;
  std::optional<std::int64_t> first_message_id{};
  std::string first_seen_at;
  std::optional<std::int64_t> last_message_id{};
  std::string last_seen_at;
  std::int64_t seen_count = 0;

  bool operator==(const TargetIndicator&) const = default;
};

// One indicator seen in one message, to be recorded.
struct IndicatorSighting {
  std::string kind;
  std::string value;
  std::string raw;
  IndicatorSource source = IndicatorSource::message;

  bool operator==(const IndicatorSighting&) const = default;
};

// One row of `drafts`: a reply the model proposed in review mode, waiting for the user (pending),
// approved and waiting for the monitor (approved), or done with (sent, discarded, expired, replaced,
// failed).
struct ReplyDraft {
  std::int64_t id = 0;
  std::string target_id;
  DraftStatus status = DraftStatus::pending;
  std::string incoming_summary;
  std::string proposed_reply;
  std::optional<std::string> approved_reply{};  // the text to send, the user's edit or the proposal
  std::optional<std::string> screenshot_path{};  // the chat screenshot, while the draft lives
  std::optional<std::string> failure{};
  std::string created_at;
  std::string updated_at;

  bool is_live() const { return status == DraftStatus::pending || status == DraftStatus::approved; }
  bool operator==(const ReplyDraft&) const = default;
};

// The metrics service's record of this installation, kept once it first accepted a report.
struct MetricsReportState {
  std::int64_t baseline_hours = 0;
  std::int64_t registered_at = 0;  // Unix time in whole seconds
  std::int64_t accepted_hours = 0;

  bool operator==(const MetricsReportState&) const = default;
};

}  // namespace pemble
