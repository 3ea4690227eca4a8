/*
 * Keeps reply drafts and moves them from pending to their later states. Approving, discarding and
 * finishing all take the write lock, read the draft's status and only then write, so of two
 * callers racing for one draft the second sees what the first did. Queries that return drafts
 * share one column list and one row reader. Expiry has two steps: expire_due_drafts makes a cutoff
 * from the settings, and expire_drafts applies it to the creation times. A screenshot's name stays
 * in the row after the draft is done with, until forget_draft_screenshot clears it.
 */
#include <sqlite3.h>

#include <chrono>

#include "storage/repositories.h"
#include "storage/rows.h"
#include "support/time.h"

namespace pemble {

namespace {

// read_draft looks these up by name, so their order is free, but a column it reads must be listed
// here.
constexpr const char* DRAFT_COLUMNS =
    "id, target_id, status, incoming_summary, proposed_reply, approved_reply, screenshot_path,"
    " failure, created_at, updated_at";
// Caps only the drafts that are no longer pending; list_drafts gives pending ones without limit.
constexpr int FINISHED_DRAFTS_SHOWN = 50;

ReplyDraft read_draft(SQLite::Statement& row) {
  ReplyDraft draft;
  draft.id = row.getColumn("id").getInt64();
  draft.target_id = row.getColumn("target_id").getString();
  draft.status = read_word<DraftStatus>(row.getColumn("status"));
  draft.incoming_summary = row.getColumn("incoming_summary").getString();
  draft.proposed_reply = row.getColumn("proposed_reply").getString();
  draft.approved_reply = optional_text(row.getColumn("approved_reply"));
  draft.screenshot_path = optional_text(row.getColumn("screenshot_path"));
  draft.failure = optional_text(row.getColumn("failure"));
  draft.created_at = row.getColumn("created_at").getString();
  draft.updated_at = row.getColumn("updated_at").getString();
  return draft;
}

// where_and_order becomes part of the SQL as it stands, so it may hold only fixed text and
// sql_word values. Anything a caller supplies goes into texts, which fill the question marks in
// order.
std::vector<ReplyDraft> query_drafts(Connection& connection, const std::string& where_and_order,
                                     const std::vector<std::string>& texts = {}) {
  auto query =
      connection.prepare(std::string("SELECT ") + DRAFT_COLUMNS + " FROM drafts " + where_and_order);
  // SQLite counts parameters from 1.
  int index = 1;
  for (const std::string& text : texts) query.bind(index++, text);
  std::vector<ReplyDraft> drafts;
  while (query.executeStep()) drafts.push_back(read_draft(query));
  return drafts;
}

// Works on the caller's open connection, so after an update in the same scope it returns the
// changed row. It also gives the methods that change a draft their "draft_not_found" check.
ReplyDraft draft_by_id(Connection& connection, std::int64_t draft_id) {
  auto query =
      connection.prepare(std::string("SELECT ") + DRAFT_COLUMNS + " FROM drafts WHERE id = ?");
  query.bind(1, draft_id);
  if (!query.executeStep()) throw NotFoundError("draft_not_found");
  return read_draft(query);
}

// Writes whatever status it is given without looking at the current one; callers must have checked
// that under the write lock.
void set_draft_status(Connection& connection, std::int64_t draft_id, DraftStatus status,
                      const std::optional<std::string>& approved_reply,
                      const std::optional<std::string>& failure) {
  // COALESCE keeps the stored value where none is passed. When finish_draft passes no approved
  // reply, the text set by approve_draft stays. For the same reason this function cannot clear a
  // reply or a failure.
  auto update = connection.prepare(
      "UPDATE drafts SET status = ?, approved_reply = COALESCE(?, approved_reply),"
      " failure = COALESCE(?, failure), updated_at = ? WHERE id = ?");
  bind_word(update, 1, status);
  bind_optional(update, 2, approved_reply);
  bind_optional(update, 3, failure);
  update.bind(4, utc_now());
  update.bind(5, draft_id);
  update.exec();
}

}  // namespace

ReplyDraft Repository::store_draft(const std::string& target_id,
                                   const std::string& incoming_summary,
                                   const std::string& proposed_reply,
                                   const std::optional<std::string>& screenshot_path) {
  return with_connection(*database_, [&](Connection& connection) {
    // Two drafts stored at once for one target must not both stay pending.
    connection.begin_write();
    const std::string now = utc_now();
    // Must run before the insert, or the new draft would match too and be replaced at once.
    // Sharing one time stamp, the old draft's updated_at equals the new one's created_at.
    auto replace = connection.prepare(
        "UPDATE drafts SET status = " + sql_word(DraftStatus::replaced) +
        ", updated_at = ? WHERE target_id = ? AND status = " + sql_word(DraftStatus::pending));
    replace.bind(1, now);
    replace.bind(2, target_id);
    replace.exec();
    auto insert = connection.prepare(
        "INSERT INTO drafts (target_id, status, incoming_summary, proposed_reply, screenshot_path,"
        " created_at, updated_at) VALUES (?, " +
        sql_word(DraftStatus::pending) + ", ?, ?, ?, ?, ?)");
    insert.bind(1, target_id);
    insert.bind(2, incoming_summary);
    insert.bind(3, proposed_reply);
    bind_optional(insert, 4, screenshot_path);
    insert.bind(5, now);
    insert.bind(6, now);
    try {
      insert.exec();
    } catch (const SQLite::Exception& error) {
      // The extended code tells a missing target from other constraint failures, which are passed
      // on as they are.
      if (error.getExtendedErrorCode() == SQLITE_CONSTRAINT_FOREIGNKEY) {
        throw NotFoundError("target_not_found");
      }
      throw;
    }
    // The row id belongs to the last insert on this connection, so no other insert may come
    // between.
    return draft_by_id(connection, connection.sqlite().getLastInsertRowid());
  });
}

ReplyDraft Repository::get_draft(std::int64_t draft_id) {
  return with_connection(*database_,
                         [&](Connection& connection) { return draft_by_id(connection, draft_id); });
}

std::vector<ReplyDraft> Repository::list_drafts() {
  return with_connection(*database_, [&](Connection& connection) {
    // Two queries, because the groups sort in opposite directions and only the second is capped:
    // with 3 pending and 80 other drafts the result has 53 entries, the 3 pending ones first.
    std::vector<ReplyDraft> drafts =
        query_drafts(connection, "WHERE status = " + sql_word(DraftStatus::pending) +
                                     " ORDER BY created_at, id");
    std::vector<ReplyDraft> others =
        query_drafts(connection, "WHERE status <> " + sql_word(DraftStatus::pending) +
                                     " ORDER BY updated_at DESC, id DESC LIMIT " +
                                     std::to_string(FINISHED_DRAFTS_SHOWN));
    drafts.insert(drafts.end(), others.begin(), others.end());
    return drafts;
  });
}

std::vector<ReplyDraft> Repository::list_target_drafts(const std::string& target_id) {
  return with_connection(*database_, [&](Connection& connection) {
    return query_drafts(connection, "WHERE target_id = ? ORDER BY created_at, id", {target_id});
  });
}

std::vector<ReplyDraft> Repository::list_drafts_with_status(DraftStatus status) {
  return with_connection(*database_, [&](Connection& connection) {
    return query_drafts(connection, "WHERE status = ? ORDER BY updated_at, id",
                        {to_string(status)});
  });
}

std::int64_t Repository::count_pending_drafts() {
  return with_connection(*database_, [&](Connection& connection) -> std::int64_t {
    // COUNT(*) yields a row even for an empty table, so the step's result needs no check.
    auto query = connection.prepare("SELECT COUNT(*) FROM drafts WHERE status = " +
                                    sql_word(DraftStatus::pending));
    query.executeStep();
    return query.getColumn(0).getInt64();
  });
}

ReplyDraft Repository::approve_draft(std::int64_t draft_id, const std::string& text) {
  return with_connection(*database_, [&](Connection& connection) {
    connection.begin_write();
    // Checked under the lock, so a second approval finds the draft approved and fails instead of
    // overwriting the first text. proposed_reply is left alone, so both texts remain in the row.
    if (draft_by_id(connection, draft_id).status != DraftStatus::pending) {
      throw ConflictError("draft_not_pending");
    }
    set_draft_status(connection, draft_id, DraftStatus::approved, text, std::nullopt);
    return draft_by_id(connection, draft_id);
  });
}

ReplyDraft Repository::discard_draft(std::int64_t draft_id) {
  return with_connection(*database_, [&](Connection& connection) {
    connection.begin_write();
    // Wider than the check in approve_draft: an approved draft can still be withdrawn, and keeps
    // its approved reply in the row.
    if (!draft_by_id(connection, draft_id).is_live()) throw ConflictError("draft_not_pending");
    set_draft_status(connection, draft_id, DraftStatus::discarded, std::nullopt, std::nullopt);
    return draft_by_id(connection, draft_id);
  });
}

// A compare-and-set on the status: a caller that expects approved but finds the draft discarded
// gets false, and the row stays as it is. An unknown id still throws "draft_not_found". Whether
// the step from one status to the other makes sense is left to the caller.
bool Repository::finish_draft(std::int64_t draft_id, DraftStatus from_status, DraftStatus to_status,
                              const std::optional<std::string>& failure) {
  return with_connection(*database_, [&](Connection& connection) {
    connection.begin_write();
    if (draft_by_id(connection, draft_id).status != from_status) return false;
    set_draft_status(connection, draft_id, to_status, std::nullopt, failure);
    return true;
  });
}

std::int64_t Repository::expire_drafts(SystemTime cutoff) {
  return with_connection(*database_, [&](Connection& connection) -> std::int64_t {
    // Collects the ids of pending drafts that are due. Creation times are parsed and compared as
    // points in time, not as text in SQL. A draft created exactly at the cutoff is due, and so is
    // one whose time cannot be parsed, which would otherwise stay pending for good.
    auto due = [&] {
      std::vector<std::int64_t> ids;
      for (const ReplyDraft& draft :
           query_drafts(connection, "WHERE status = " + sql_word(DraftStatus::pending) +
                                        " ORDER BY created_at, id")) {
        const std::optional<SystemTime> created = parse_iso8601(draft.created_at);
        if (!created || *created <= cutoff) ids.push_back(draft.id);
      }
      return ids;
    };
    // Every list read expires what is due: the write lock only when something is.
    if (due().empty()) return 0;
    connection.begin_write();
    // Asked again under the lock: a draft approved since the first look must not be expired, and
    // set_draft_status would not notice. The answer counts this second list, so it can be 0 even
    // here.
    const std::vector<std::int64_t> ids = due();
    for (const std::int64_t id : ids) {
      set_draft_status(connection, id, DraftStatus::expired, std::nullopt, std::nullopt);
    }
    return static_cast<std::int64_t>(ids.size());
  });
}

std::int64_t Repository::expire_due_drafts() {
  const std::int64_t minutes = with_connection(*database_, [&](Connection& connection) {
    auto query = connection.prepare("SELECT draft_expiry_minutes FROM settings WHERE singleton = 1");
    if (!query.executeStep()) throw NotFoundError("settings_not_found");
    return query.getColumn(0).getInt64();
  });
  // With 30 minutes at 12:00 the cutoff is 11:30, and pending drafts created at 11:30 or earlier
  // expire. With 0 minutes the cutoff is the present moment.
  return expire_drafts(std::chrono::system_clock::now() - std::chrono::minutes(minutes));
}

ReplyMode Repository::get_reply_mode() {
  return with_connection(*database_, [&](Connection& connection) {
    auto query = connection.prepare("SELECT reply_mode FROM settings WHERE singleton = 1");
    if (!query.executeStep()) throw NotFoundError("settings_not_found");
    return read_word<ReplyMode>(query.getColumn(0));
  });
}

std::vector<ReplyDraft> Repository::list_dead_draft_screenshots() {
  return with_connection(*database_, [&](Connection& connection) {
    // Pending and approved drafts are left out because they are still in play; any other status
    // counts as done with.
    return query_drafts(connection, "WHERE screenshot_path IS NOT NULL AND status NOT IN (" +
                                        sql_word(DraftStatus::pending) + ", " +
                                        sql_word(DraftStatus::approved) +
                                        ")"
                                        " ORDER BY id");
  });
}

void Repository::forget_draft_screenshot(std::int64_t draft_id) {
  with_connection(*database_, [&](Connection& connection) {
    // Clears only the name and touches no file, so call it once the name is no longer needed: the
    // draft then drops out of list_dead_draft_screenshots. updated_at stays, which keeps the
    // draft's place in list_drafts. An unknown id changes nothing and raises no error.
    auto update = connection.prepare("UPDATE drafts SET screenshot_path = NULL WHERE id = ?");
    update.bind(1, draft_id);
    update.exec();
  });
}

}  // namespace pemble
