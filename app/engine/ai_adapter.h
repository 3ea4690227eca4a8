#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/providers.h"
#include "engine/reply.h"
#include "storage/records.h"

namespace pemble {

// The reply model as the monitor uses it.
class AiAdapter {
 public:
  virtual ~AiAdapter() = default;
  // One reply for the chat shown in the screenshot. `history` holds the target's latest messages,
  // oldest first; `total_messages` counts all of them. Throws AiTimeoutError when the provider
  // timed out, and AiError (or another error) for every other failure.
  virtual ReplyDecision generate_reply(const Target& target, const std::string& screenshot_path,
                                       const std::vector<Message>& history,
                                       std::int64_t total_messages, const Settings& settings) = 0;
  // Why the provider the settings select cannot be asked (no credential, a server that is not set
  // up or does not answer), or nullopt when it can: a start is then refused rather than opening
  // chats (and so marking them read) that cannot be answered.
  virtual std::optional<AiStartRefusal> start_refusal(const Settings& settings) const = 0;
};

}  // namespace pemble
