#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/database.h"
#include "storage/records.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/time.h"

namespace pemble {

// Repository errors carry a code text as their message; an empty message becomes the kind's default
// code ("repository_error", "conflict", "not_found").
class RepositoryError : public std::runtime_error, public NamedError {
 public:
  explicit RepositoryError(const std::string& code = "");
  const char* kind_name() const noexcept override { return "RepositoryError"; }

 protected:
  RepositoryError(const std::string& code, const char* default_code);
};

class ConflictError : public RepositoryError {
 public:
  explicit ConflictError(const std::string& code = "");
  const char* kind_name() const noexcept override { return "ConflictError"; }
};

class NotFoundError : public RepositoryError {
 public:
  explicit NotFoundError(const std::string& code = "");
  const char* kind_name() const noexcept override { return "NotFoundError"; }
};

// The one data-access object: every read and write of stored data goes through it. Each operation
// runs in its own connect scope and so joins an outer scope open on the same thread
// (database().connect()), committing only when that outer scope commits. An operation that reads
// and then writes what it read (settings, a target's update, a custom item's save or delete, the
// usage keys) takes the write lock before it reads, so concurrent saves never undo each other. Errors of the storage
// engine that are not turned into one of the codes below pass through unchanged. Operations are
// virtual so tests may wrap them.
class Repository {
 public:
  explicit Repository(std::shared_ptr<Database> database);
  virtual ~Repository();

  // The database, for callers that group several operations in one outer scope.
  Database& database() const noexcept { return *database_; }

  // Settings. The OpenAI key is kept in the secret store; get_settings gives the real key. Saving a
  // changed non-empty key where no secret facility exists fails with RepositoryError
  // "secret_store_unavailable" and changes nothing.
  virtual Settings get_settings();
  virtual Settings update_settings(const SettingsValues& values);

  // Targets. Codes: "target_not_found", "duplicate_target_name", "persona_not_found",
  // "weapon_not_found".
  virtual Target create_target(const TargetValues& values);
  virtual Target get_target(const std::string& target_id);
  // All targets, or those with exactly `status`; by created_at, then id.
  virtual std::vector<Target> list_targets(
      const std::optional<TargetStatus>& status = std::nullopt);
  // Active, reply-enabled targets in the same order.
  virtual std::vector<Target> list_monitor_targets();
  // How many targets list_monitor_targets would give.
  virtual std::int64_t count_monitor_targets();
  // Overlays only name, gender, age_group, weapon_id, persona_id, reply_enabled, weapon_source and
  // persona_source; `values.id` is ignored.
  virtual Target update_target(const std::string& target_id, const TargetValues& values);
  virtual Target end_target(const std::string& target_id);
  virtual Target revive_target(const std::string& target_id);
  virtual void delete_target(const std::string& target_id);

  // Messages.
  // Stores the incoming summary and the reply under one time stamp and counts a round trip;
  // "target_not_found" with nothing stored. `written_by` is the reply's author.
  virtual void record_exchange(const std::string& target_id, const std::string& incoming,
                               const std::string& reply,
                               ReplyAuthor written_by = ReplyAuthor::model);
  // created_at defaults to utc_now; an "assistant" message counts a round trip.
  virtual Message add_message(const std::string& target_id, MessageRole role,
                              const std::string& content,
                              const std::optional<std::string>& created_at = std::nullopt);
  // Oldest first; with a limit, the `limit` latest ones. An unknown target gives an empty list.
  virtual std::vector<Message> list_messages(
      const std::string& target_id, const std::optional<std::int64_t>& limit = std::nullopt);
  virtual DashboardMetrics dashboard_metrics();

  // Prompt template and base personas. Codes: "system_prompt_not_found", "persona_not_found".
  virtual std::string get_system_prompt_template();
  // By sort_order, then id.
  virtual std::vector<BasePersona> list_base_personas();
  // The persona's zh-TW content.
  virtual std::string get_base_persona_text(const std::string& item_id);
  // Replaces the template and the whole base persona list in one transaction: all or nothing.
  virtual void replace_remote_catalog(const std::string& system_prompt_template,
                                      const std::vector<BasePersonaValues>& base_personas);

  // Custom items. Codes: "custom_item_not_found",
  // "duplicate_custom_name", "custom_item_in_use".
  // Inserts, or updates in place when item_id exists (keeping kind and created_at). Without an id
  // (absent or empty) a new "custom-<kind>-<hex>" id is made.
  virtual CustomItem save_custom_item(ItemKind kind, const CustomItemValues& values,
                                      const std::optional<std::string>& item_id = std::nullopt);
  virtual CustomItem get_custom_item(ItemKind kind, const std::string& item_id);
  // By created_at, then id.
  virtual std::vector<CustomItem> list_custom_items(ItemKind kind);
  // Refused ("custom_item_in_use") while any target, ended ones included, uses the item.
  virtual void delete_custom_item(ItemKind kind, const std::string& item_id);

  // Indicators a target revealed; deleting the target deletes them.
  // Counts each sighting once more for the (kind, value) of the target, or stores it new with this
  // message as its first; the latest message and time become its last. A sighting in a message's
  // text makes the indicator's source "message" (and its raw text the message's).
  virtual void record_indicator_sightings(const std::string& target_id, std::int64_t message_id,
                                          const std::string& seen_at,
                                          const std::vector<IndicatorSighting>& sightings);
  // By first_seen_at, then id.
  virtual std::vector<TargetIndicator> list_indicators(const std::string& target_id);
  // The id of the last message scanned for indicators (0 when none was), and its update.
  virtual std::int64_t indicator_scan_mark(const std::string& target_id);
  virtual void set_indicator_scan_mark(const std::string& target_id, std::int64_t message_id);
  // The target's "scammer" messages with an id above `after_id`, by id.
  virtual std::vector<Message> list_incoming_messages_after(const std::string& target_id,
                                                            std::int64_t after_id);

  // Drafts of replies kept for the user's review; deleting the target deletes them. Codes:
  // "draft_not_found", "draft_not_pending", "target_not_found".
  // Stores a new pending draft; an older pending draft of the same target becomes "replaced".
  virtual ReplyDraft store_draft(const std::string& target_id, const std::string& incoming_summary,
                                 const std::string& proposed_reply,
                                 const std::optional<std::string>& screenshot_path);
  virtual ReplyDraft get_draft(std::int64_t draft_id);
  // Pending drafts oldest first, then the 50 latest others, latest first.
  virtual std::vector<ReplyDraft> list_drafts();
  // By created_at, then id.
  virtual std::vector<ReplyDraft> list_target_drafts(const std::string& target_id);
  // By updated_at, then id.
  virtual std::vector<ReplyDraft> list_drafts_with_status(DraftStatus status);
  virtual std::int64_t count_pending_drafts();
  // A pending draft becomes "approved" with `text` as the reply to send.
  virtual ReplyDraft approve_draft(std::int64_t draft_id, const std::string& text);
  // A pending or approved draft becomes "discarded".
  virtual ReplyDraft discard_draft(std::int64_t draft_id);
  // Moves the draft from `from_status` to `to_status`; false (nothing changed) when it is no longer
  // in `from_status`, e.g. discarded meanwhile.
  virtual bool finish_draft(std::int64_t draft_id, DraftStatus from_status, DraftStatus to_status,
                            const std::optional<std::string>& failure = std::nullopt);
  // Pending drafts created at or before `cutoff` become "expired"; answers how many.
  virtual std::int64_t expire_drafts(SystemTime cutoff);
  // The same with the cutoff the settings' draft expiry gives from now.
  std::int64_t expire_due_drafts();
  // The settings' reply mode alone, read without the OpenAI key (no trip to the secret store): for
  // status reads that run every second or two.
  virtual ReplyMode get_reply_mode();
  // Drafts done with whose screenshot is still named, and forgetting that name.
  virtual std::vector<ReplyDraft> list_dead_draft_screenshots();
  virtual void forget_draft_screenshot(std::int64_t draft_id);

  // Installation identity and usage totals.
  virtual std::string get_or_create_installation_id();
  // Whole hours of use: total_duration_ms of dashboard_metrics (never below 0) / 3,600,000, rounded
  // down.
  virtual std::int64_t whole_duration_hours();
  // Absent unless the stored state is complete and valid.
  virtual std::optional<MetricsReportState> get_metrics_report_state();
  virtual void save_metrics_report_acceptance(std::int64_t accepted_hours,
                                              std::int64_t registered_at);

 protected:
  // Checks that the persona and the tactic named by values exist ("persona_not_found",
  // "weapon_not_found"); absent members count as empty text.
  void _validate_assignments(const TargetValues& values);

 private:
  std::shared_ptr<Database> database_;
};

// A new target's name, as LINE shows it: 1 to 200 characters, not blank after trimming, no control
// characters; otherwise RepositoryError "invalid_target_name". Callers that take a name from
// outside check it before create_target.
void validate_new_target_name(const std::string& name);

// The settings with every present member of `values` put in.
Settings overlay_settings(Settings settings, const SettingsValues& values);

// A base persona as the management API shows it: "id", "ageGroup", "gender",
// "name" {"zh-TW", "en", "ja"}, "content" {"zh-TW", "en", "ja"}, "image".
Json base_persona_object(const BasePersona& persona);

}  // namespace pemble
