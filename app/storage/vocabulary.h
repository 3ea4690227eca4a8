#pragma once

#include "support/vocabulary.h"

namespace pemble {

// The words the database stores in its records' text columns. The words are the stored values:
// changing one changes the database files.

// targets.status.
enum class TargetStatus { active, ended };
inline constexpr auto TARGET_STATUSES = make_vocabulary<TargetStatus>(
    "target status", {{TargetStatus::active, "active"}, {TargetStatus::ended, "ended"}});
template <>
struct VocabularyTable<TargetStatus> {
  static constexpr const auto& table = TARGET_STATUSES;
};

// Where a target's persona or tactic comes from (targets.persona_source, weapon_source): the
// built-in catalog or the user's own items.
enum class CatalogSource { base, custom };
inline constexpr auto CATALOG_SOURCES = make_vocabulary<CatalogSource>(
    "catalog source", {{CatalogSource::base, "base"}, {CatalogSource::custom, "custom"}});
template <>
struct VocabularyTable<CatalogSource> {
  static constexpr const auto& table = CATALOG_SOURCES;
};

// custom_items.kind: a persona or a stalling tactic.
enum class ItemKind { persona, weapon };
inline constexpr auto ITEM_KINDS = make_vocabulary<ItemKind>(
    "item kind", {{ItemKind::persona, "persona"}, {ItemKind::weapon, "weapon"}});
template <>
struct VocabularyTable<ItemKind> {
  static constexpr const auto& table = ITEM_KINDS;
};

// messages.role: the target's message or our reply.
enum class MessageRole { scammer, assistant };
inline constexpr auto MESSAGE_ROLES = make_vocabulary<MessageRole>(
    "message role", {{MessageRole::scammer, "scammer"}, {MessageRole::assistant, "assistant"}});
template <>
struct VocabularyTable<MessageRole> {
  static constexpr const auto& table = MESSAGE_ROLES;
};

// messages.written_by: who wrote a reply that was sent. The model on its own, the model with the
// user's approval of the draft as it stood, or the user, who edited the draft before approving it.
enum class ReplyAuthor { model, model_approved, user_edited };
inline constexpr auto REPLY_AUTHORS =
    make_vocabulary<ReplyAuthor>("reply author", {{ReplyAuthor::model, "model"},
                                                  {ReplyAuthor::model_approved, "model_approved"},
                                                  {ReplyAuthor::user_edited, "user_edited"}});
template <>
struct VocabularyTable<ReplyAuthor> {
  static constexpr const auto& table = REPLY_AUTHORS;
};

// settings.reply_mode: replies go out on their own ("auto"), or each waits as a draft for the
// user's review ("review").
enum class ReplyMode { automatic, review };
inline constexpr auto REPLY_MODES = make_vocabulary<ReplyMode>(
    "reply mode", {{ReplyMode::automatic, "auto"}, {ReplyMode::review, "review"}});
template <>
struct VocabularyTable<ReplyMode> {
  static constexpr const auto& table = REPLY_MODES;
};

// drafts.status: waiting for the user (pending), approved and waiting for the monitor (approved),
// or done with (the rest).
enum class DraftStatus { pending, approved, sent, discarded, expired, replaced, failed };
inline constexpr auto DRAFT_STATUSES =
    make_vocabulary<DraftStatus>("draft status", {{DraftStatus::pending, "pending"},
                                                  {DraftStatus::approved, "approved"},
                                                  {DraftStatus::sent, "sent"},
                                                  {DraftStatus::discarded, "discarded"},
                                                  {DraftStatus::expired, "expired"},
                                                  {DraftStatus::replaced, "replaced"},
                                                  {DraftStatus::failed, "failed"}});
template <>
struct VocabularyTable<DraftStatus> {
  static constexpr const auto& table = DRAFT_STATUSES;
};

// indicators.source: read in a message's text, or only recognised in a screenshot.
enum class IndicatorSource { message, screenshot };
inline constexpr auto INDICATOR_SOURCES = make_vocabulary<IndicatorSource>(
    "indicator source",
    {{IndicatorSource::message, "message"}, {IndicatorSource::screenshot, "screenshot"}});
template <>
struct VocabularyTable<IndicatorSource> {
  static constexpr const auto& table = INDICATOR_SOURCES;
};

}  // namespace pemble
