#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/chat_exchange.h"
#include "engine/line_adapter.h"
#include "engine/monitor_parts.h"
#include "storage/records.h"

namespace pemble {

class StopSignal;

// The reply to a target's chat: the model is asked (or its answer kept as a draft), and a try
// that failed once the message showed read stays owed in the retry book.
class TargetReply : public AttemptSource {
 public:
  const Target& target() const override;
  const char* failure_event() const override;
  void started() override;
  std::optional<UnreadContact> row() override;
  bool confirm() override;
  void record(const ExchangeReply& reply) override;
  void settle(ExchangeOutcome outcome) override;

 protected:
  TargetReply(MonitorParts& parts, Target target, const StopSignal& stop_signal, bool owed_retry);

  MonitorParts& parts_;
  const Target target_;
  const StopSignal& stop_signal_;
  const bool owed_retry_;  // the try of an owed reply, not of an unread mark
  std::optional<UnreadContact> row_;
};

// A chat-list row with an unread mark that matched the target.
class UnreadChat : public TargetReply {
 public:
  UnreadChat(MonitorParts& parts, Target target, UnreadContact contact,
             const StopSignal& stop_signal);
};

// Another try of a reply owed from an earlier cycle: the chat shows no unread mark any more.
class OwedReply : public TargetReply {
 public:
  OwedReply(MonitorParts& parts, Target target, const StopSignal& stop_signal);
  // Looks for the target's row by name among all rows (matched against `targets`); false when it
  // is not there or cannot be read, which counts as a failed try.
  bool find_row(const std::vector<Target>& targets);
};

// A draft the user approved: its reply is sent as it stands into the target's chat, found by name;
// a try that failed leaves it approved for the next cycles, as an owed reply is tried again, until
// its last try.
class ApprovedDraft : public AttemptSource {
 public:
  ApprovedDraft(MonitorParts& parts, ReplyDraft draft);

  // Whether the draft's message went out earlier without it being marked sent: it is marked sent
  // now (a failure is logged) and never sent again.
  bool finish_unrecorded();
  // The draft's target among `targets`; false, the draft failed at once, when it is no longer
  // listed (ended, switched off or deleted since: what the user decided last wins).
  bool find_target(const std::vector<Target>& targets);

  // Its reply as approved; its steps log only its own events; its tries are counted as they
  // fail (a pause or the user's input leaves it approved, and ends the cycle).
  const Target& target() const override;
  bool logs_steps() const override;
  const char* failure_event() const override;
  void started() override;
  std::optional<UnreadContact> row() override;
  std::optional<ExchangeReply> reply() const override;
  bool confirm() override;
  void record(const ExchangeReply& reply) override;
  void failed(const std::string& reason) override;
  void failed_on_error(ExchangeOutcome outcome, const std::string& stage) override;
  CycleFlow after_pause() const override;

 private:
  // One failed try; the last one, or a `final` failure, marks the draft failed.
  void _fail(const std::string& reason, bool final = false);
  // Marks the draft sent (throws when the database fails; it is then tried again before the
  // draft could be sent again).
  void _mark_sent();

  MonitorParts& parts_;
  const ReplyDraft draft_;
  std::optional<Target> target_;
  const std::vector<Target>* targets_ = nullptr;
};

}  // namespace pemble
