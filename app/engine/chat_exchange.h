#pragma once

#include <optional>
#include <string>

#include "base/diagnostics.h"
#include "engine/line_adapter.h"
#include "engine/monitor_parts.h"
#include "storage/records.h"

namespace pemble {

class StopSignal;

// How one try of a chat's exchange ended, for its source to settle.
enum class ExchangeOutcome {
  sent,             // the reply went out and was recorded
  sent_unrecorded,  // the reply went out; its record failed
  drafted,          // the reply waits for the user's review
  dropped,          // the reply is no longer wanted (the target changed, the draft was withdrawn)
  not_opened,       // failed before its chat was opened
  failed,           // failed once its chat was opened (LINE shows the message read)
  paused,           // left for a pause of the user's once its chat was opened
  left_unopened,    // let go for the user's input before its chat was opened
  left_opened,      // let go for the user's input once its chat was opened
  stopped,          // monitoring stopped
};

// What came in, as summarised, and the reply that goes out.
struct ExchangeReply {
  std::string incoming_summary;
  std::string text;
};

// Where one try of an exchange comes from (an unread chat, an owed reply, an approved draft):
// what the runner asks of it between its steps.
class AttemptSource {
 public:
  virtual ~AttemptSource() = default;

  virtual const Target& target() const = 0;
  // The event that logs an error ending the try.
  virtual const char* failure_event() const = 0;
  // Logs the start of the try, once the cycle counts it.
  virtual void started() = 0;
  // The chat-list row to open (looked for now where the source has none yet); nothing when it is
  // not there.
  virtual std::optional<UnreadContact> row() = 0;
  // After the delay: whether the reply still goes out; false once it logged why not.
  virtual bool confirm() = 0;
  // Records the exchange whose reply went out.
  virtual void record(const ExchangeReply& reply) = 0;

  // Whether the runner logs each step's started/succeeded/failed events ("chat_open_started",
  // ...) and tells an opened chat showing another name apart ("chat_open_identity_mismatch");
  // an approved draft logs only its own events. True unless overridden.
  virtual bool logs_steps() const;
  // The reply where the source has one already; without one (the default) the runner captures
  // the chat and asks the model, or keeps its answer as a draft.
  virtual std::optional<ExchangeReply> reply() const;
  // The chat could not be opened or the message not sent (`reason`); called before the chat is
  // closed. Nothing unless overridden.
  virtual void failed(const std::string& reason);
  // An error ended the try at `stage` (`outcome` so far); called before the chat is closed. Logs
  // its own failures, never throws. Nothing unless overridden.
  virtual void failed_on_error(ExchangeOutcome outcome, const std::string& stage);
  // The try ended: what stays owed. Nothing unless overridden.
  virtual void settle(ExchangeOutcome outcome);
  // What the cycle does once a pause of the user's interrupted the try: go on unless overridden
  // (its next chat then sees the pause).
  virtual CycleFlow after_pause() const;
};

// Runs one try of a chat's exchange: open → capture → ask or draft → delay → confirm → send →
// record → close, stopping at its checkpoints for stop, a pause of the user's and the user taking
// over, and logging each step.
class ChatExchange {
 public:
  explicit ChatExchange(MonitorParts& parts);

  // The try of `source` within `cycle`: settled by the source; the cycle's flow after it.
  CycleFlow run(AttemptSource& source, CycleState& cycle);
  // Nothing more is typed or clicked for the user's input at `stage`: the chat, where it was
  // opened, is closed and "user_took_over" shown.
  void let_go(const std::string& target_name, const std::string& stage, bool opened,
              const StopSignal& stop_signal);

 private:
  struct Try;
  enum class Step { next, ended };
  // What the checkpoint looks at: stop only, or also a pause and the user's input.
  enum class Checks { stop, all };

  void _run_steps(Try& attempt);
  Step _open(Try& attempt);
  Step _ask_or_draft(Try& attempt);
  Step _delay(Try& attempt);
  Step _send(Try& attempt);
  void _record(Try& attempt);
  Step _checkpoint(Try& attempt, const std::string& where, Checks checks);
  void _failed_on_error(Try& attempt);
  void _discard_capture(const std::string& target_name, const std::string& path);
  bool _close_chat(const std::string& target_name, const std::string& reason);
  // A step's "<step>_<phase>" event with the target and `fields`, for a source that logs steps.
  void _step_event(const Try& attempt, const std::string& step, const char* phase,
                   LogFields fields = {});

  MonitorParts& parts_;
};

}  // namespace pemble
