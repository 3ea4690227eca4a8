#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "storage/records.h"

namespace pemble {

// Tries of one owed reply or approved draft, the failed one that made it owed included.
inline constexpr int OWED_REPLY_ATTEMPTS = 3;

// The replies that later cycles try again, kept in memory only (a restart forgets them):
// - targets whose chat was opened (so LINE shows their message read) but whose exchange then
//   failed: their message will never show unread again, so later cycles look for their row by name
//   and try again, a few times at most;
// - approved drafts whose try failed (they stay approved until their last try), and approved
//   drafts whose message went out but whose record failed (never sent again, marked sent once the
//   database takes it).
class RetryBook {
 public:
  explicit RetryBook(int attempts = OWED_REPLY_ATTEMPTS);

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
  // Forgets every owed target (drafts keep their tries: they stay approved in the database).
  void clear();

  // One try of an approved draft failed: the tries so far, this one included. A `final` failure,
  // or the last try, forgets the draft's count.
  int record_draft_failure(std::int64_t draft_id, bool final = false);
  // Whether a draft's failure of `tries` tries was its last.
  bool draft_given_up(int tries) const { return tries >= attempts_; }

  // The draft's message went out but it is not marked sent yet.
  void draft_sent_unrecorded(std::int64_t draft_id);
  // The draft is marked sent in the database.
  void draft_recorded(std::int64_t draft_id);
  bool draft_awaits_record(std::int64_t draft_id) const;

 private:
  int attempts_;
  std::map<std::string, int> failures_;
  std::map<std::int64_t, int> draft_failures_;
  std::set<std::int64_t> drafts_sent_unrecorded_;
};

}  // namespace pemble
