#pragma once

#include <map>
#include <string>
#include <vector>

#include "storage/records.h"

namespace pemble {

// Tries of one owed reply, the failed one that made it owed included.
inline constexpr int OWED_REPLY_ATTEMPTS = 3;

// Targets whose chat was opened (so LINE shows their message read) but whose exchange then failed:
// their message will never show unread again, so later cycles look for their row by name and try
// again, a few times at most. Kept in memory only: a restart forgets them.
class OwedReplies {
 public:
  explicit OwedReplies(int attempts = OWED_REPLY_ATTEMPTS);

  // One try of the target's reply failed. True while it stays owed; false once this was its last
  // try (it is then forgotten).
  bool record_failure(const std::string& target_id);
  // The target is owed its reply without a failed try (its chat was left for the user).
  void owe(const std::string& target_id);
  // The target owes nothing any more: answered, or no longer to be answered.
  void settle(const std::string& target_id);
  bool owed(const std::string& target_id) const;
  // Failed tries so far of an owed target (0 when it is not owed).
  int failures(const std::string& target_id) const;
  // The owed targets among `targets`, in their order; owed entries of targets no longer listed
  // (ended, replying switched off, deleted) are forgotten.
  std::vector<Target> due(const std::vector<Target>& targets);
  void clear();

 private:
  int attempts_;
  std::map<std::string, int> failures_;
};

}  // namespace pemble
