/*
 * Takes one chat from opening it in LINE to a recorded reply, or to the earlier end its try
 * reaches. A Try on the stack of run passes through the steps, and a step that returns ended
 * leaves the outcome and the cycle's flow in it. The outcome moves forward as soon as a step has
 * taken effect, so an error or a takeover thrown later still finds how far the chat got. The
 * AttemptSource supplies the row and perhaps a ready reply, and settle hands it the final outcome.
 * Whatever the steps throw ends in run, which tells the user's takeover from other errors.
 */
#include "engine/chat_exchange.h"

#include <utility>
#include <vector>

#include "engine/ai_adapter.h"
#include "engine/draft_files.h"
#include "engine/reply.h"
#include "platform/user_activity.h"
#include "storage/repositories.h"
#include "support/threads.h"

namespace pemble {

namespace {

// Limits the history handed to the model, not the total reported beside it: with 50 stored
// messages the request gets 20 and a total of 50.
constexpr int HISTORY_LIMIT = 20;

// The reply is settled however the try ends afterwards: letting go of the chat leaves it so.
bool reply_settled(ExchangeOutcome outcome) {
  // A message that went out without its record counts too: a takeover while the chat is being
  // closed must not hide from settle that it was sent.
  return outcome == ExchangeOutcome::sent || outcome == ExchangeOutcome::sent_unrecorded ||
         outcome == ExchangeOutcome::drafted || outcome == ExchangeOutcome::dropped;
}

}  // namespace

// One try as it goes: the step under way, how it ends if it ends now, and what the steps gathered.
struct ChatExchange::Try {
  // Held by reference, like the cycle: the source and the cycle must outlive the try.
  AttemptSource& source;
  CycleState& cycle;
  std::string target_name;
  // Set ahead of the calls that may throw, so a caught error is logged with the step it came from.
  // The value "chat_find" also tells _failed_on_error that there is no chat to close.
  std::string stage = {};
  // Begins as not_opened, so an error while the row is looked for needs no handling of its own.
  ExchangeOutcome outcome = ExchangeOutcome::not_opened;
  CycleFlow flow = CycleFlow::go_on;
  // Empty until the model is asked or, for a supplied reply, until the delay needs it.
  std::optional<Settings> settings = {};
  // Filled before _delay on both paths, the supplied and the asked one; _send and _record
  // dereference it without a check.
  std::optional<ExchangeReply> reply = {};
  // Decides whether a stop ends the cycle with end or with end_stopped.
  bool delay_began = false;
};

bool AttemptSource::logs_steps() const { return true; }
std::optional<ExchangeReply> AttemptSource::reply() const { return std::nullopt; }
void AttemptSource::failed(const std::string&) {}
void AttemptSource::failed_on_error(ExchangeOutcome, const std::string&) {}
void AttemptSource::settle(ExchangeOutcome) {}
CycleFlow AttemptSource::after_pause() const { return CycleFlow::go_on; }

// Keeps only a reference: the parts must outlive the exchange.
ChatExchange::ChatExchange(MonitorParts& parts) : parts_(parts) {}

CycleFlow ChatExchange::run(AttemptSource& source, CycleState& cycle) {
  const Target& target = source.target();
  // Counted and marked handled before anything can fail: even a try that never opens its chat
  // keeps the later stages of this cycle off the target, and makes the next unread chat prepare
  // LINE first.
  ++cycle.matched_count;
  cycle.handled.insert(target.id);
  parts_.board.set_cycle_status(cycle.stop_signal, MonitorStatus::processing, "", target.name);
  source.started();
  Try attempt{source, cycle, target.name};
  try {
    _run_steps(attempt);
  } catch (const UserTookOverError&) {
    // A takeover while the row is sought or the chat is opening finds not_opened and ends as
    // left_unopened. From the capture on the outcome is already failed, which becomes left_opened.
    const bool opened = attempt.outcome != ExchangeOutcome::not_opened;
    let_go(attempt.target_name, attempt.stage, opened, cycle.stop_signal);
    // If the final close throws the takeover after the exchange was recorded, the outcome stays
    // sent.
    if (!reply_settled(attempt.outcome)) {
      attempt.outcome = opened ? ExchangeOutcome::left_opened : ExchangeOutcome::left_unopened;
    }
    attempt.flow = CycleFlow::end;
  } catch (...) {
    _failed_on_error(attempt);
  }
  // Normal ends, takeovers and errors all come through here, after the chat was dealt with. It
  // stands outside the try block, so an error from settle goes to the caller.
  source.settle(attempt.outcome);
  return attempt.flow;
}

// Runs the steps in order and returns at the first that ended. A supplied reply skips the first
// checkpoint, the capture and the model, and joins the others at the delay.
void ChatExchange::_run_steps(Try& attempt) {
  if (_open(attempt) == Step::ended) return;
  if (std::optional<ExchangeReply> supplied = attempt.source.reply()) {
    attempt.reply = std::move(supplied);
  } else {
    if (_checkpoint(attempt, "after_chat_open", Checks::all) == Step::ended) return;
    if (_ask_or_draft(attempt) == Step::ended) return;
  }
  if (_delay(attempt) == Step::ended) return;
  // The sleep is given only the stop signal, so a pause or the user's input during the delay is
  // noticed here, before anything is typed.
  if (_checkpoint(attempt, "after_reply_delay", Checks::all) == Step::ended) return;

  // The delay lasts long enough for the user to end the target, switch its replying off, delete it
  // or withdraw the draft: what the user decided meanwhile wins over the reply.
  attempt.stage = "target_check";
  if (!attempt.source.confirm()) {
    // Set before the close: dropped counts as settled, so a takeover thrown while closing does not
    // turn it into left_opened.
    attempt.outcome = ExchangeOutcome::dropped;
    _close_chat(attempt.target_name, "target_changed");
    return;
  }
  if (_send(attempt) == Step::ended) return;
  _record(attempt);
}

// The outcome stays not_opened until open_chat reports success or an identity mismatch shows that
// some chat did open.
ChatExchange::Step ChatExchange::_open(Try& attempt) {
  const StopSignal& stop_signal = attempt.cycle.stop_signal;
  attempt.stage = "chat_find";
  std::optional<UnreadContact> row = attempt.source.row();
  attempt.stage = "chat_open";
  _step_event(attempt, "chat_open", "started");
  bool opened = false;
  try {
    // A missing row leaves opened false and ends like a chat that would not open, with
    // "open_chat_failed".
    if (row) {
      // The row takes the target's own name, the one the later capture, send and close use for
      // this chat.
      row->target_name = attempt.target_name;
      opened = parts_.line->open_chat(*row);
    }
  } catch (const ChatIdentityError&) {
    // A source without step events gets the mismatch as an ordinary error: it goes on to run with
    // the outcome still not_opened and the stage "chat_open".
    if (!attempt.source.logs_steps()) throw;
    // The double-click opened a chat, so LINE shows the target's message read if it was theirs:
    // the reply is owed like that of any other failure after opening, and nothing is sent.
    attempt.outcome = ExchangeOutcome::failed;
    parts_.board.set_cycle_status(stop_signal, MonitorStatus::error, "open_chat_identity_mismatch",
                                  attempt.target_name);
    _step_event(attempt, "chat_open", "identity_mismatch");
    return Step::ended;
  }
  if (!opened) {
    parts_.board.set_cycle_status(stop_signal, MonitorStatus::error, "open_chat_failed",
                                  attempt.target_name);
    _step_event(attempt, "chat_open", "failed");
    attempt.source.failed("open_chat_failed");
    return Step::ended;
  }
  // From here on a failure leaves the target's message read.
  attempt.outcome = ExchangeOutcome::failed;
  _step_event(attempt, "chat_open", "succeeded");
  return Step::next;
}

// Ends in one of three ways: stopped, with the chat closed by the checkpoint; drafted, with the
// chat closed here; or next, with the reply set for the delay and the send.
ChatExchange::Step ChatExchange::_ask_or_draft(Try& attempt) {
  const Target& target = attempt.source.target();
  const StopSignal& stop_signal = attempt.cycle.stop_signal;
  attempt.stage = "screenshot_capture";
  _step_event(attempt, "screenshot_capture", "started");
  // Taken outside the try block below: if the capture throws, there is no path to dispose of.
  const std::string path = parts_.line->capture_visible_chat(attempt.target_name);
  _step_event(attempt, "screenshot_capture", "succeeded");

  // The capture is disposed of however this step ends.
  std::optional<ReplyDecision> decision;
  try {
    // Looks at stop only. A pause or the user's input from here on waits for the checkpoint after
    // the delay, and does not keep a draft from being stored.
    if (_checkpoint(attempt, "after_screenshot_capture", Checks::stop) == Step::next) {
      // One settings read serves both the request and the delay of this target.
      attempt.settings = parts_.repository->get_settings();
      const std::vector<Message> history = parts_.repository->list_messages(target.id, HISTORY_LIMIT);
      // A second read without the limit, since the limited history cannot tell how many messages
      // there are.
      const auto total_messages =
          static_cast<std::int64_t>(parts_.repository->list_messages(target.id).size());
      attempt.stage = "ai_request";
      _step_event(attempt, "ai_request", "started",
                  {{"history_count", history.size()}, {"total_messages", total_messages}});
      // Clears the alert of an earlier timeout before asking again; if this request times out too,
      // _failed_on_error raises it anew.
      parts_.board.clear_ai_alert();
      decision = parts_.ai->generate_reply(target, path, history, total_messages, *attempt.settings);
      _step_event(attempt, "ai_request", "succeeded",
                  {{"incoming_summary", decision->incoming_summary()},
                   {"msg_reply", decision->msg_reply()}});
      // A stop that came during the request keeps the answer from becoming a draft; the checkpoint
      // at the end then ends the try as stopped.
      if (!stop_signal.is_set() && attempt.settings->reply_mode == ReplyMode::review) {
        attempt.stage = "draft_store";
        // Must come before the capture is discarded, because the draft is stored with its path.
        store_review_draft(*parts_.repository, target, *decision, path);
        // Set only once the draft is stored: if storing throws, the outcome is still failed.
        attempt.outcome = ExchangeOutcome::drafted;
      }
    }
  } catch (...) {
    // Disposes of the capture first, then passes the error on for run to log and settle.
    _discard_capture(attempt.target_name, path);
    throw;
  }
  _discard_capture(attempt.target_name, path);
  if (!decision) return Step::ended;  // stopped at the checkpoint

  // A draft needs no delay and no send, so the chat is closed now.
  if (attempt.outcome == ExchangeOutcome::drafted) {
    attempt.stage = "chat_close";
    _close_chat(attempt.target_name, "draft_stored");
    return Step::ended;
  }
  attempt.reply = ExchangeReply{decision->incoming_summary(), decision->msg_reply()};
  return _checkpoint(attempt, "after_ai_request", Checks::stop);
}

ChatExchange::Step ChatExchange::_delay(Try& attempt) {
  // Where the model was asked, its settings are used again, so a change made meanwhile does not
  // mix two versions in one try.
  if (!attempt.settings) attempt.settings = parts_.repository->get_settings();
  const double seconds = parts_.reply_delay(*attempt.settings);
  attempt.stage = "reply_delay";
  // Every source's log shows its delay begin.
  log_event("reply_delay_started", {{"target", attempt.target_name}, {"seconds", seconds}});
  // Set before the sleep, so a stop during it or at the checkpoint after it ends the cycle with
  // end, not end_stopped.
  attempt.delay_began = true;
  // False means that the stop signal cut the sleep short.
  if (!parts_.interruptible_sleep(seconds, attempt.cycle.stop_signal)) {
    _step_event(attempt, "reply_delay", "interrupted", {{"seconds", seconds}});
    attempt.outcome = ExchangeOutcome::stopped;
    attempt.flow = CycleFlow::end;
    _close_chat(attempt.target_name, "stop_during_reply_delay");
    return Step::ended;
  }
  _step_event(attempt, "reply_delay", "completed", {{"seconds", seconds}});
  return Step::next;
}

ChatExchange::Step ChatExchange::_send(Try& attempt) {
  attempt.stage = "message_send";
  _step_event(attempt, "message_send", "started");
  // A false return leaves the outcome at failed and the flow at go_on, so the cycle carries on
  // with its next chat.
  if (!parts_.line->send_message(attempt.target_name, attempt.reply->text)) {
    parts_.board.set_cycle_status(attempt.cycle.stop_signal, MonitorStatus::error, "send_failed",
                                  attempt.target_name);
    _step_event(attempt, "message_send", "failed");
    attempt.source.failed("send_failed");
    _close_chat(attempt.target_name, "message_send_failed");
    return Step::ended;
  }
  // Comes straight after the send, ahead of the log: whatever throws from here on, settle learns
  // that the message is out.
  attempt.outcome = ExchangeOutcome::sent_unrecorded;
  _step_event(attempt, "message_send", "succeeded");
  return Step::next;
}

void ChatExchange::_record(Try& attempt) {
  attempt.stage = "exchange_persist";
  _step_event(attempt, "exchange_persist", "started");
  // If this throws, the outcome stays sent_unrecorded and the cycle does not count the chat as
  // processed.
  attempt.source.record(*attempt.reply);
  attempt.outcome = ExchangeOutcome::sent;
  _step_event(attempt, "exchange_persist", "succeeded");
  attempt.cycle.processed_any = true;
  // Board and listeners are told only after the record was made.
  parts_.board.exchange_recorded(attempt.target_name);
  parts_.notify_exchange_committed(attempt.target_name);

  attempt.stage = "chat_close";
  // The outcome is already sent, so a failing close cannot undo it.
  _close_chat(attempt.target_name, "exchange_completed");
}

// Checks stop first, then a pause, then the user's input, so a stop wins when several hold at
// once. Each of them closes the chat before ending the try.
ChatExchange::Step ChatExchange::_checkpoint(Try& attempt, const std::string& where,
                                             Checks checks) {
  const StopSignal& stop_signal = attempt.cycle.stop_signal;
  if (stop_signal.is_set()) {
    log_event("target_interrupted", {{"target", attempt.target_name}, {"stage", where}});
    attempt.outcome = ExchangeOutcome::stopped;
    // Stopped before its delay began, the cycle tells that it processed nothing.
    attempt.flow = attempt.delay_began ? CycleFlow::end : CycleFlow::end_stopped;
    _close_chat(attempt.target_name, "stop_" + where);
    return Step::ended;
  }
  if (checks == Checks::stop) return Step::next;
  if (parts_.board.paused()) {
    // A pause of the user's that began while the chat was worked on: it is closed before the next
    // step drives LINE, and its reply is owed (the message was read) without counting a try.
    attempt.outcome = ExchangeOutcome::paused;
    // The source chooses whether the cycle goes on after a pause.
    attempt.flow = attempt.source.after_pause();
    log_event("target_interrupted",
              {{"target", attempt.target_name}, {"stage", "paused_" + where}});
    _close_chat(attempt.target_name, "paused_by_user");
    return Step::ended;
  }
  // Without an activity tracker the user's input is not looked at here.
  const std::shared_ptr<UserActivity>& activity = parts_.options.user_activity;
  if (activity && activity->taken_over()) {
    // The user made input since the chat was taken up: it is let go before the next step.
    attempt.outcome = ExchangeOutcome::left_opened;
    attempt.flow = CycleFlow::end;
    let_go(attempt.target_name, where, true, stop_signal);
    return Step::ended;
  }
  return Step::next;
}

// Must be called from within a catch block, since current_error reads the exception being handled.
void ChatExchange::_failed_on_error(Try& attempt) {
  const ErrorInfo error = current_error();
  const StopSignal& stop_signal = attempt.cycle.stop_signal;
  if (error.timeout) parts_.board.raise_ai_alert(stop_signal);
  parts_.board.set_cycle_status(stop_signal, MonitorStatus::error,
                                "processing_failed: " + error.message, attempt.target_name);
  log_failure(attempt.source.failure_event(), {{"target", attempt.target_name},
                                               {"stage", attempt.stage},
                                               {"error_type", error.type},
                                               {"error", error.message}});
  // Gets the outcome reached so far: an error while recording arrives as sent_unrecorded at
  // "exchange_persist".
  attempt.source.failed_on_error(attempt.outcome, attempt.stage);
  // An error costs this chat only; the cycle goes on to the next.
  attempt.flow = CycleFlow::go_on;
  if (attempt.stage == "chat_find") return;  // no chat was opened
  try {
    _close_chat(attempt.target_name, "processing_failed");
  } catch (...) {
    // A second failure is only logged, since run still has to settle the source.
    const ErrorInfo close_error = current_error();
    log_event("chat_close_recovery_failed", {{"target", attempt.target_name},
                                             {"error_type", close_error.type},
                                             {"error", close_error.message}});
  }
}

void ChatExchange::let_go(const std::string& target_name, const std::string& stage, bool opened,
                          const StopSignal& stop_signal) {
  log_event("user_took_over", {{"target", target_name}, {"stage", stage}});
  parts_.board.set_cycle_status(stop_signal, MonitorStatus::user_took_over, "", target_name);
  parts_.board.user_took_over();
  // Let go before the double-click: no chat of the target's was opened, and one the user has open
  // is theirs.
  if (!opened) return;
  try {
    _close_chat(target_name, "user_took_over");
  } catch (...) {
    // Swallows whatever the close throws, a further takeover included, so callers can still finish
    // the try.
    const ErrorInfo error = current_error();
    log_event("chat_close_recovery_failed",
              {{"target", target_name}, {"error_type", error.type}, {"error", error.message}});
  }
}

void ChatExchange::_discard_capture(const std::string& target_name, const std::string& path) {
  // Any answer but "retained" is logged as discarded.
  if (parts_.line->release_chat_capture(path) == "retained") {
    log_event("screenshot_retained", {{"target", target_name}, {"path", path}});
  } else {
    log_event("screenshot_discarded", {{"target", target_name}});
  }
}

// A false result is not a failure: it is logged with the succeeded event and returned. Only an
// exception counts as failed, and it is logged and passed on.
bool ChatExchange::_close_chat(const std::string& target_name, const std::string& reason) {
  log_event("chat_close_started", {{"target", target_name}, {"reason", reason}});
  bool result = false;
  try {
    result = parts_.line->close_chat(target_name);
  } catch (...) {
    const ErrorInfo error = current_error();
    log_failure("chat_close_failed", {{"target", target_name},
                                      {"reason", reason},
                                      {"error_type", error.type},
                                      {"error", error.message}});
    throw;
  }
  log_event("chat_close_succeeded",
            {{"target", target_name}, {"reason", reason}, {"result", result}});
  return result;
}

// Takes the fields by value to put the target in front of them. Step "chat_open" with phase
// "started" gives the event "chat_open_started".
void ChatExchange::_step_event(const Try& attempt, const std::string& step, const char* phase,
                               LogFields fields) {
  if (!attempt.source.logs_steps()) return;
  fields.insert(fields.begin(), {"target", attempt.target_name});
  log_event(step + "_" + phase, fields);
}

}  // namespace pemble
