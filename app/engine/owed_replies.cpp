/*
 * Keeps one map from target id to failed tries, where the presence of an entry, even at 0, is what
 * makes a target owed.
 */
#include "engine/owed_replies.h"

#include <set>

namespace pemble {

OwedReplies::OwedReplies(int attempts) : attempts_(attempts < 1 ? 1 : attempts) {}

bool OwedReplies::record_failure(const std::string& target_id) {
  // A missing entry starts at 0. With 3 attempts, failures 1 and 2 return true; the third erases
  // the entry.
  const int failed = ++failures_[target_id];
  if (failed < attempts_) return true;
  failures_.erase(target_id);
  return false;
}

// An existing count stays as it is, so owing again gives no extra tries.
void OwedReplies::owe(const std::string& target_id) { failures_.try_emplace(target_id, 0); }

void OwedReplies::settle(const std::string& target_id) { failures_.erase(target_id); }

bool OwedReplies::owed(const std::string& target_id) const { return failures_.contains(target_id); }

int OwedReplies::failures(const std::string& target_id) const {
  const auto found = failures_.find(target_id);
  return found == failures_.end() ? 0 : found->second;
}

std::vector<Target> OwedReplies::due(const std::vector<Target>& targets) {
  std::vector<Target> out;
  std::set<std::string> listed;
  for (const Target& target : targets) {
    listed.insert(target.id);
    if (owed(target.id)) out.push_back(target);
  }
  // An empty target list therefore forgets every owed reply.
  std::erase_if(failures_, [&](const auto& entry) { return !listed.contains(entry.first); });
  return out;
}

void OwedReplies::clear() { failures_.clear(); }

}  // namespace pemble
