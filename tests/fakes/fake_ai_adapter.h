#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ai_adapter.h"

namespace pemble::test {

// An AiAdapter that records each request and answers through a replaceable behaviour (by default a
// fixed decision). Safe to use from the monitor's thread and a test's.
class FakeAiAdapter : public AiAdapter {
 public:
  struct Call {
    Target target;
    std::string screenshot_path;
    std::vector<Message> history;
    std::int64_t total_messages = 0;
    Settings settings;
  };

  std::function<ReplyDecision(const Call&)> reply = [](const Call& call) {
    return ReplyDecision("summary from " + call.target.name, "reply to " + call.target.name);
  };

  ReplyDecision generate_reply(const Target& target, const std::string& screenshot_path,
                               const std::vector<Message>& history, std::int64_t total_messages,
                               const Settings& settings) override {
    Call call{target, screenshot_path, history, total_messages, settings};
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    return reply(call);
  }

  // Whether the provider has a credential (the start refuses without one).
  bool credential = true;
  std::optional<AiStartRefusal> start_refusal(const Settings&) const override {
    if (credential) return std::nullopt;
    return AiStartRefusal{MonitorStatus::ai_credential_required, "ai_credential_missing"};
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace pemble::test
