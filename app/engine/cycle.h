#pragma once

#include <string>
#include <vector>

#include "engine/chat_exchange.h"
#include "engine/line_adapter.h"
#include "engine/monitor_parts.h"

namespace pemble {

class StopSignal;

// One pass over LINE: the chat list scanned, its unread rows matched to targets, and their chats
// answered, then the replies owed from earlier cycles, then the drafts the user approved.
class MonitorCycle {
 public:
  explicit MonitorCycle(MonitorParts& parts);

  // Runs one cycle against `stop_signal`; whether it recorded an exchange.
  bool run(const StopSignal& stop_signal);

 private:
  // The unread rows that match a target, in the list's order.
  CycleFlow _answer_unread(CycleState& cycle, const std::vector<UnreadContact>& contacts);
  // Replies owed from earlier cycles whose chats show no unread mark any more.
  CycleFlow _retry_owed(CycleState& cycle);
  // Every draft the user approved.
  CycleFlow _send_approved(CycleState& cycle);
  // Stop or a pause before the cycle's next chat ("before_" + `next`) ends the cycle.
  CycleFlow _interrupted(const CycleState& cycle, const std::string& next);

  // Yielding to the user; each does nothing without a user activity.
  // The cycle's own input (the scan's scroll to the top) is refused once the user makes input
  // within the idle time; the scan's screenshot needs no idleness.
  void _yield_for_cycle(const CycleState& cycle);
  // Whether the user has left mouse and keyboard alone long enough to take up a chat (also when
  // the rule is off or the platform cannot tell); otherwise the cycle ends, waiting for the user.
  // A chat taken up is the monitor's from now on: any input of the user's makes it let go.
  bool _take_up_chat(const CycleState& cycle, const std::string& target_name);

  MonitorParts& parts_;
  ChatExchange exchange_;
  bool idle_unknown_logged_ = false;  // used by the loop's thread only
};

}  // namespace pemble
