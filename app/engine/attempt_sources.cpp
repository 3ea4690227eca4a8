#include "engine/attempt_sources.h"

#include <utility>

#include "base/diagnostics.h"
#include "engine/monitor.h"
#include "storage/repositories.h"
#include "support/threads.h"

namespace pemble {

namespace {

// The target's row among all chat-list rows, matched as unread rows are, so that a row of another
// target is never taken.
std::optional<UnreadContact> find_target_row(LineAdapter& line, const Target& target,
                                             const std::vector<Target>& targets) {
  for (const UnreadContact& row : line.chat_rows()) {
    const std::optional<Target> matched = match_unread_target(row, targets);
    if (matched && matched->id == target.id) return row;
  }
  return std::nullopt;
}

// Why the target is no longer to be answered (read afresh), or nothing.
std::optional<std::string> target_changed(Repository& repository, const Target& target) {
  try {
    const Target current = repository.get_target(target.id);
    if (current.status != TargetStatus::active) return "ended";
    if (!current.reply_enabled) return "replying_off";
    return std::nullopt;
  } catch (const NotFoundError&) {
    return "deleted";
  }
}

}  // namespace

TargetReply::TargetReply(MonitorParts& parts, Target target, const StopSignal& stop_signal,
                         bool owed_retry)
    : parts_(parts),
      target_(std::move(target)),
      stop_signal_(stop_signal),
      owed_retry_(owed_retry) {}

const Target& TargetReply::target() const { return target_; }
const char* TargetReply::failure_event() const { return "target_processing_failed"; }

void TargetReply::started() {
  log_event("target_processing_started", {{"target", target_.name},
                                          {"contact_index", row_ ? row_->index : 0},
                                          {"owed_reply", owed_retry_}});
}

std::optional<UnreadContact> TargetReply::row() { return row_; }

bool TargetReply::confirm() {
  const std::optional<std::string> reason = target_changed(*parts_.repository, target_);
  if (!reason) return true;
  log_event("reply_dropped_target_changed", {{"target", target_.name}, {"reason", *reason}});
  return false;
}

void TargetReply::record(const ExchangeReply& reply) {
  parts_.repository->record_exchange(target_.id, reply.incoming_summary, reply.text);
}

void TargetReply::settle(ExchangeOutcome outcome) {
  std::lock_guard lock(parts_.retries_mutex);
  // Stop forgets owed replies; a cycle still finishing after it owes nothing more.
  if (stop_signal_.is_set()) return;
  RetryBook& retries = parts_.retries;
  switch (outcome) {
    case ExchangeOutcome::sent:
    case ExchangeOutcome::sent_unrecorded:
    case ExchangeOutcome::drafted:
    case ExchangeOutcome::dropped:
      retries.settle(target_.id);
      return;
    case ExchangeOutcome::paused:
    case ExchangeOutcome::left_opened:
      retries.owe(target_.id);
      return;
    case ExchangeOutcome::left_unopened:
      if (owed_retry_) retries.owe(target_.id);
      return;
    case ExchangeOutcome::stopped:
      return;
    // A chat opened but left unanswered shows no unread mark any more; an owed reply's own try
    // counts however it failed.
    case ExchangeOutcome::not_opened:
      if (!owed_retry_) return;
      break;
    case ExchangeOutcome::failed:
      break;
  }
  if (retries.record_failure(target_.id)) {
    log_event("owed_reply_recorded",
              {{"target", target_.name}, {"failures", retries.failures(target_.id)}});
  } else {
    log_event("owed_reply_given_up", {{"target", target_.name}, {"attempts", OWED_REPLY_ATTEMPTS}});
  }
}

UnreadChat::UnreadChat(MonitorParts& parts, Target target, UnreadContact contact,
                       const StopSignal& stop_signal)
    : TargetReply(parts, std::move(target), stop_signal, /*owed_retry=*/false) {
  row_ = std::move(contact);
}

OwedReply::OwedReply(MonitorParts& parts, Target target, const StopSignal& stop_signal)
    : TargetReply(parts, std::move(target), stop_signal, /*owed_retry=*/true) {}

bool OwedReply::find_row(const std::vector<Target>& targets) {
  int failures = 0;
  {
    std::lock_guard lock(parts_.retries_mutex);
    failures = parts_.retries.failures(target_.id);
  }
  log_event("owed_reply_retry_started", {{"target", target_.name}, {"attempt", failures + 1}});
  try {
    row_ = find_target_row(*parts_.line, target_, targets);
  } catch (...) {
    const ErrorInfo error = current_error();
    parts_.board.set_cycle_status(stop_signal_, MonitorStatus::error,
                                  "processing_failed: " + error.message, target_.name);
    log_event("owed_reply_scan_failed",
              {{"target", target_.name}, {"error_type", error.type}, {"error", error.message}});
    settle(ExchangeOutcome::not_opened);
    return false;
  }
  if (!row_) {
    parts_.board.set_cycle_status(stop_signal_, MonitorStatus::error, "open_chat_failed",
                                  target_.name);
    log_event("owed_reply_row_not_found", {{"target", target_.name}});
    settle(ExchangeOutcome::not_opened);
    return false;
  }
  return true;
}

ApprovedDraft::ApprovedDraft(MonitorParts& parts, ReplyDraft draft)
    : parts_(parts), draft_(std::move(draft)) {}

bool ApprovedDraft::finish_unrecorded() {
  bool awaits_record = false;
  {
    std::lock_guard lock(parts_.retries_mutex);
    awaits_record = parts_.retries.draft_awaits_record(draft_.id);
  }
  if (!awaits_record) return false;
  try {
    _mark_sent();
  } catch (...) {
    const ErrorInfo error = current_error();
    log_event("draft_mark_sent_failed",
              {{"draft_id", draft_.id}, {"error_type", error.type}, {"error", error.message}});
  }
  return true;
}

bool ApprovedDraft::find_target(const std::vector<Target>& targets) {
  targets_ = &targets;
  for (const Target& candidate : targets) {
    if (candidate.id == draft_.target_id) target_ = candidate;
  }
  if (target_) return true;
  try {
    _fail("target_changed", true);
  } catch (...) {
    const ErrorInfo error = current_error();
    log_failure("approved_draft_failed", {{"draft_id", draft_.id},
                                          {"stage", "target_check"},
                                          {"error_type", error.type},
                                          {"error", error.message}});
  }
  return false;
}

const Target& ApprovedDraft::target() const { return *target_; }
bool ApprovedDraft::logs_steps() const { return false; }
const char* ApprovedDraft::failure_event() const { return "approved_draft_failed"; }

void ApprovedDraft::started() {
  log_event("approved_draft_started", {{"target", target_->name}, {"draft_id", draft_.id}});
}

std::optional<UnreadContact> ApprovedDraft::row() {
  return find_target_row(*parts_.line, *target_, *targets_);
}

std::optional<ExchangeReply> ApprovedDraft::reply() const {
  return ExchangeReply{draft_.incoming_summary,
                       draft_.approved_reply.value_or(draft_.proposed_reply)};
}

bool ApprovedDraft::confirm() {
  const bool still_approved =
      parts_.repository->get_draft(draft_.id).status == DraftStatus::approved;
  const std::optional<std::string> reason = target_changed(*parts_.repository, *target_);
  if (!reason && still_approved) return true;
  if (reason) _fail("target_changed", true);
  log_event("approved_draft_dropped",
            {{"target", target_->name}, {"reason", reason.value_or("draft_withdrawn")}});
  return false;
}

void ApprovedDraft::record(const ExchangeReply& reply) {
  {
    auto scope = parts_.repository->database().connect();
    parts_.repository->record_exchange(target_->id, reply.incoming_summary, reply.text,
                                       reply.text == draft_.proposed_reply
                                           ? ReplyAuthor::model_approved
                                           : ReplyAuthor::user_edited);
    parts_.repository->finish_draft(draft_.id, DraftStatus::approved, DraftStatus::sent);
    scope.commit();
  }
  log_event("approved_draft_sent", {{"target", target_->name}, {"draft_id", draft_.id}});
}

void ApprovedDraft::failed(const std::string& reason) { _fail(reason); }

void ApprovedDraft::failed_on_error(ExchangeOutcome outcome, const std::string& stage) {
  try {
    // The message went out: the draft is not sent again, recorded or not.
    if (outcome == ExchangeOutcome::sent_unrecorded) {
      _mark_sent();
    } else if (outcome != ExchangeOutcome::sent) {
      _fail(stage + "_failed");
    }
  } catch (...) {
    const ErrorInfo error = current_error();
    log_event("approved_draft_settle_failed", {{"draft_id", draft_.id},
                                               {"stage", stage},
                                               {"error_type", error.type},
                                               {"error", error.message}});
  }
}

CycleFlow ApprovedDraft::after_pause() const { return CycleFlow::end; }

void ApprovedDraft::_fail(const std::string& reason, bool final) {
  int tries = 0;
  bool given_up = false;
  {
    std::lock_guard lock(parts_.retries_mutex);
    tries = parts_.retries.record_draft_failure(draft_.id, final);
    given_up = final || parts_.retries.draft_given_up(tries);
  }
  if (!given_up) {
    log_event("approved_draft_try_failed",
              {{"draft_id", draft_.id}, {"reason", reason}, {"attempt", tries}});
    return;
  }
  parts_.repository->finish_draft(draft_.id, DraftStatus::approved, DraftStatus::failed, reason);
  log_event("approved_draft_failed", {{"draft_id", draft_.id}, {"reason", reason}});
}

void ApprovedDraft::_mark_sent() {
  {
    std::lock_guard lock(parts_.retries_mutex);
    parts_.retries.draft_sent_unrecorded(draft_.id);
  }
  parts_.repository->finish_draft(draft_.id, DraftStatus::approved, DraftStatus::sent);
  std::lock_guard lock(parts_.retries_mutex);
  parts_.retries.draft_recorded(draft_.id);
}

}  // namespace pemble
