#include "engine/retry_book.h"

namespace pemble {

RetryBook::RetryBook(int attempts) : attempts_(attempts < 1 ? 1 : attempts) {}

bool RetryBook::record_failure(const std::string& target_id) {
  const int failed = ++failures_[target_id];
  if (failed < attempts_) return true;
  failures_.erase(target_id);
  return false;
}

void RetryBook::owe(const std::string& target_id) { failures_.try_emplace(target_id, 0); }

void RetryBook::settle(const std::string& target_id) { failures_.erase(target_id); }

bool RetryBook::owed(const std::string& target_id) const { return failures_.contains(target_id); }

int RetryBook::failures(const std::string& target_id) const {
  const auto found = failures_.find(target_id);
  return found == failures_.end() ? 0 : found->second;
}

std::vector<Target> RetryBook::due(const std::vector<Target>& targets) {
  std::vector<Target> out;
  std::set<std::string> listed;
  for (const Target& target : targets) {
    listed.insert(target.id);
    if (owed(target.id)) out.push_back(target);
  }
  std::erase_if(failures_, [&](const auto& entry) { return !listed.contains(entry.first); });
  return out;
}

void RetryBook::clear() { failures_.clear(); }

int RetryBook::record_draft_failure(std::int64_t draft_id, bool final) {
  const int tries = ++draft_failures_[draft_id];
  if (final || draft_given_up(tries)) draft_failures_.erase(draft_id);
  return tries;
}

void RetryBook::draft_sent_unrecorded(std::int64_t draft_id) {
  drafts_sent_unrecorded_.insert(draft_id);
}

void RetryBook::draft_recorded(std::int64_t draft_id) { drafts_sent_unrecorded_.erase(draft_id); }

bool RetryBook::draft_awaits_record(std::int64_t draft_id) const {
  return drafts_sent_unrecorded_.contains(draft_id);
}

}  // namespace pemble
