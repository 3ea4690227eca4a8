/*
 * Runs one monitoring pass: it clears away other chat windows, scans LINE for unread chats,
 * answers those that match a target, then retries owed replies and sends approved drafts. The
 * chats taken up go through one ChatExchange, which counts them in the pass's CycleState and marks
 * their targets handled, so a later stage leaves them alone. Stop and pause are checked before
 * each chat, and the user's idle time before LINE is driven for it. A stage that returns anything
 * but go_on ends the pass.
 */
#include "engine/cycle.h"

#include <optional>

#include "base/diagnostics.h"
#include "engine/attempt_sources.h"
#include "engine/draft_files.h"
#include "engine/monitor.h"
#include "platform/user_activity.h"
#include "storage/repositories.h"
#include "support/name_key.h"
#include "support/threads.h"

namespace pemble {

std::optional<Target> match_unread_target(const UnreadContact& contact,
                                          const std::vector<Target>& targets) {
  // Built in the order of the targets, so the index match_name finds in the names also picks the
  // target.
  std::vector<std::string> names;
  names.reserve(targets.size());
  for (const Target& target : targets) names.push_back(target.name);
  const std::optional<std::size_t> found = match_name(contact.name, names);
  if (!found) return std::nullopt;
  return targets[*found];
}

// The exchange works on the same parts, so both share one board, repository and LINE adapter.
MonitorCycle::MonitorCycle(MonitorParts& parts) : parts_(parts), exchange_(parts) {}

bool MonitorCycle::run(const StopSignal& stop_signal) {
  // Checked before the database is read or LINE is touched.
  if (parts_.board.paused()) {
    log_event("cycle_skipped", {{"reason", "paused_by_user"}});
    return false;
  }
  const std::vector<Target> targets = parts_.repository->list_monitor_targets();
  log_event("cycle_started", {{"target_count", targets.size()}});
  // With nobody to answer, the pass ends without touching LINE.
  if (targets.empty()) {
    parts_.board.set_cycle_status(stop_signal, MonitorStatus::waiting, "no_enabled_targets");
    log_event("cycle_completed", {{"processed_any", false}, {"reason", "no_enabled_targets"}});
    return false;
  }

  CycleState cycle{stop_signal, targets};
  // Read once for the whole pass; without an activity tracker the idle time is not needed.
  if (parts_.options.user_activity) {
    cycle.idle_needed =
        static_cast<double>(parts_.repository->get_settings().idle_seconds_before_acting);
  }
  // Has to come before the cleanup and the scan, the first steps that drive LINE.
  _yield_for_cycle(cycle);

  log_event("chat_cleanup_started");
  // Failing to tidy up is only logged: the scan goes ahead all the same.
  try {
    const bool result = parts_.line->close_other_chat_windows();
    log_event("chat_cleanup_succeeded", {{"result", result}});
  } catch (...) {
    const ErrorInfo error = current_error();
    log_event("chat_cleanup_failed", {{"error_type", error.type}, {"error", error.message}});
  }

  tidy_drafts(*parts_.repository);

  log_event("unread_scan_started");
  std::vector<UnreadContact> contacts;
  try {
    contacts = parts_.line->unread_contacts();
  } catch (const DisplayScaleError& error) {
    // Every point on the chat list would be off: nothing is clicked until the scale is clear.
    parts_.board.set_cycle_status(stop_signal, MonitorStatus::display_scale_unknown, error.what());
    log_event("unread_scan_failed",
              {{"error_type", error_type_name(error)}, {"error", error.what()}});
    log_event("cycle_completed", {{"processed_any", false}, {"reason", "display_scale_unknown"}});
    return false;
  } catch (...) {
    // Ends the whole pass, so owed replies and approved drafts wait as well.
    const ErrorInfo error = current_error();
    parts_.board.set_cycle_status(stop_signal, MonitorStatus::error,
                                  "unread_scan_failed: " + error.message);
    log_event("unread_scan_failed", {{"error_type", error.type}, {"error", error.message}});
    log_event("cycle_completed", {{"processed_any", false}, {"reason", "unread_scan_failed"}});
    return false;
  }
  Json names = Json::array();
  for (const UnreadContact& contact : contacts) names.push_back(contact.name);
  log_event("unread_scan_succeeded", {{"contact_count", contacts.size()}, {"contacts", names}});

  // Unread chats come first: a target with news is handled there, and its owed reply or approved
  // draft is passed over in this pass.
  CycleFlow flow = _answer_unread(cycle, contacts);
  if (flow == CycleFlow::go_on) flow = _retry_owed(cycle);
  if (flow == CycleFlow::go_on) flow = _send_approved(cycle);
  // Skips the closing status below, so what the interrupted stage showed, such as waiting for the
  // user to be idle, is not replaced by it.
  if (flow != CycleFlow::go_on) return cycle.result(flow);

  if (cycle.processed_any) {
    parts_.board.set_cycle_status(stop_signal, MonitorStatus::monitoring);
  } else {
    parts_.board.set_cycle_status(stop_signal, MonitorStatus::waiting, "no_matching_unread");
  }
  log_event("cycle_completed", {{"processed_any", cycle.processed_any}});
  return cycle.processed_any;
}

// Takes the contacts in the order of the scan. One that matches no target is logged and passed
// over without touching LINE.
CycleFlow MonitorCycle::_answer_unread(CycleState& cycle,
                                       const std::vector<UnreadContact>& contacts) {
  for (const UnreadContact& contact : contacts) {
    if (const CycleFlow flow = _interrupted(cycle, "target_match"); flow != CycleFlow::go_on) {
      return flow;
    }
    const std::optional<Target> target = match_unread_target(contact, cycle.targets);
    if (!target) {
      log_event("target_not_matched",
                {{"contact", contact.name}, {"contact_index", contact.index}});
      continue;
    }
    const std::string& target_name = target->name;
    // Asked before the preparation below, because that already drives LINE.
    if (!_take_up_chat(cycle, target_name)) return CycleFlow::end;
    // The exchange raises this count, so it is zero for the first chat, which needs no
    // preparation, and above zero from the second on.
    if (cycle.matched_count > 0) {
      log_event("next_chat_prepare_started", {{"target", target_name}});
      bool prepared = false;
      try {
        prepared = parts_.line->prepare_next_chat();
      } catch (const UserTookOverError&) {
        // No chat of the target's was opened yet.
        exchange_.let_go(target_name, "next_chat_prepare", /*opened=*/false, cycle.stop_signal);
        return CycleFlow::end;
      }
      if (!prepared) {
        parts_.board.set_cycle_status(cycle.stop_signal, MonitorStatus::error,
                                      "prepare_next_chat_failed", target_name);
        log_event("next_chat_prepare_failed", {{"target", target_name}});
        // The target was not marked handled, so a reply owed to it can still be tried later in
        // this pass.
        continue;
      }
      log_event("next_chat_prepare_succeeded", {{"target", target_name}});
    }
    UnreadChat source(parts_, *target, contact, cycle.stop_signal);
    if (const CycleFlow flow = exchange_.run(source, cycle); flow != CycleFlow::go_on) return flow;
  }
  return CycleFlow::go_on;
}

CycleFlow MonitorCycle::_retry_owed(CycleState& cycle) {
  std::vector<Target> owed;
  {
    // Held only while the due targets are collected, not through the exchanges, whose reply delays
    // may be long.
    std::lock_guard lock(parts_.retries_mutex);
    owed = parts_.retries.due(cycle.targets);
  }
  for (const Target& target : owed) {
    // Its chat was already tried among the unread ones in this pass.
    if (cycle.handled.contains(target.id)) continue;
    if (const CycleFlow flow = _interrupted(cycle, "owed_reply"); flow != CycleFlow::go_on) {
      return flow;
    }
    if (!_take_up_chat(cycle, target.name)) return CycleFlow::end;
    OwedReply source(parts_, target, cycle.stop_signal);
    // Without a row the exchange does not run, so the target is neither counted nor marked
    // handled.
    if (!source.find_row(cycle.targets)) continue;
    if (const CycleFlow flow = exchange_.run(source, cycle); flow != CycleFlow::go_on) return flow;
  }
  return CycleFlow::go_on;
}

CycleFlow MonitorCycle::_send_approved(CycleState& cycle) {
  std::vector<ReplyDraft> approved;
  try {
    approved = parts_.repository->list_drafts_with_status(DraftStatus::approved);
  } catch (...) {
    const ErrorInfo error = current_error();
    log_event("approved_drafts_read_failed",
              {{"error_type", error.type}, {"error", error.message}});
    // Drafts that cannot be read do not spoil the pass: it ends normally and the next one reads
    // them again.
    return CycleFlow::go_on;
  }
  for (const ReplyDraft& draft : approved) {
    ApprovedDraft source(parts_, draft);
    // Comes before the stop and pause check, so it is tried for this draft even if either has just
    // set in.
    if (source.finish_unrecorded()) continue;
    if (const CycleFlow flow = _interrupted(cycle, "approved_draft"); flow != CycleFlow::go_on) {
      return flow;
    }
    // Must succeed before target() is read below.
    if (!source.find_target(cycle.targets)) continue;
    const Target& target = source.target();
    if (cycle.handled.contains(target.id)) continue;  // its chat had news: next cycle
    if (!_take_up_chat(cycle, target.name)) return CycleFlow::end;
    if (const CycleFlow flow = exchange_.run(source, cycle); flow != CycleFlow::go_on) return flow;
  }
  return CycleFlow::go_on;
}

// Stop is looked at before pause and gives end_stopped, a pause gives end. For "target_match" the
// logged stage is "before_target_match" or "paused_before_target_match".
CycleFlow MonitorCycle::_interrupted(const CycleState& cycle, const std::string& next) {
  if (cycle.stop_signal.is_set()) {
    log_event("cycle_interrupted", {{"stage", "before_" + next}});
    return CycleFlow::end_stopped;
  }
  if (parts_.board.paused()) {
    log_event("cycle_interrupted", {{"stage", "paused_before_" + next}});
    return CycleFlow::end;
  }
  return CycleFlow::go_on;
}

void MonitorCycle::_yield_for_cycle(const CycleState& cycle) {
  const std::shared_ptr<UserActivity>& activity = parts_.options.user_activity;
  if (!activity) return;
  // Sets the mark back by the idle time: with 30 seconds needed, input made 20 seconds ago already
  // lies after it. A negative setting counts as zero, which puts the mark at now. The cast is
  // needed because fractional seconds do not convert to clock ticks by themselves.
  const auto idle = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(cycle.idle_needed > 0 ? cycle.idle_needed : 0));
  activity->yield_to_input_after(activity->now() - idle);
}

// False ends the whole pass, not just this chat: each caller returns end.
bool MonitorCycle::_take_up_chat(const CycleState& cycle, const std::string& target_name) {
  const std::shared_ptr<UserActivity>& activity = parts_.options.user_activity;
  if (!activity) return true;
  // A setting of zero or less turns the waiting off, but the mark below is still moved.
  if (cycle.idle_needed > 0) {
    const std::optional<double> idle = activity->user_idle_seconds();
    if (!idle) {
      // An unknown idle time does not hold the chat back. The flag belongs to the MonitorCycle, so
      // this is logged once for its lifetime, not once a pass.
      if (!idle_unknown_logged_) log_event("user_idle_unknown");
      idle_unknown_logged_ = true;
    } else if (!(*idle >= cycle.idle_needed)) {
      // With 30 seconds needed, 12 seconds of idleness defers the chat, while exactly 30 lets it
      // go ahead.
      log_event("cycle_deferred", {{"reason", "user_active"},
                                   {"target", target_name},
                                   {"idle_seconds", *idle},
                                   {"idle_needed", cycle.idle_needed}});
      parts_.board.set_cycle_status(cycle.stop_signal, MonitorStatus::waiting_for_user_idle, "",
                                    target_name);
      return false;
    }
  }
  // Moves the mark to now, so only input made after this chat was taken up counts as the user
  // taking over.
  activity->yield_to_input_after(activity->now());
  return true;
}

}  // namespace pemble
