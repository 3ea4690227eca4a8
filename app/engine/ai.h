#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ai_adapter.h"
#include "engine/chat_completions.h"
#include "engine/persona_safety.h"
#include "engine/persona_validator.h"
#include "engine/providers.h"
#include "engine/reply.h"
#include "storage/records.h"
#include "support/json.h"

namespace pemble {

class Repository;

inline constexpr std::chrono::milliseconds AI_REQUEST_TIMEOUT{45000};
inline constexpr std::size_t HISTORY_WINDOW = 20;
inline constexpr int REPLY_ATTEMPTS = 2;

// Stands in for the persona in the system text: the persona only ever travels as untrusted
// material.
inline constexpr std::string_view PERSONA_TEXT_NOTE = "（人設會以不可信參考資料另行提供。）";
// The fallback persona text for an id the built-in catalog does not know (no repository).
inline constexpr std::string_view FALLBACK_PERSONA_TEXT = "依目前對話自然回應。";

extern const std::string_view IMMUTABLE_SAFETY_RULES;
extern const std::string_view SCREENSHOT_REPLY_CONTRACT;
extern const std::string_view PERSONA_CLASSIFIER_PROMPT;
// The text part of the last message, beside the screenshot.
extern const std::string_view SCREENSHOT_INSTRUCTION;
// The opening sentence of the untrusted persona message.
extern const std::string_view UNTRUSTED_PERSONA_PREAMBLE;
// The reply template used when there is no repository.
extern const std::string_view BUILTIN_REPLY_TEMPLATE;

// The records the model fills.
const StructuredFormat& reply_decision_format();
const StructuredFormat& persona_classification_format();

// Makes one chat-completions client for one request.
using ChatClientFactory = std::function<std::unique_ptr<ChatCompletionsClient>(
    const std::string& api_key, const std::string& base_url, std::chrono::milliseconds timeout)>;

// Turns one captured LINE chat into one reply, and reviews custom personas with the same model.
// Holds no conversation state; the only lasting state is its persona guard's approved digests.
class AiClient : public AiAdapter, public PersonaValidator {
 public:
  // Without a repository the built-in template and persona texts are used. Without a factory the
  // real HTTP client is made for each request; without a probe the real one asks a compatible
  // server whether it answers.
  explicit AiClient(std::string tolva_key = {}, std::shared_ptr<Repository> repository = nullptr,
                    ChatClientFactory client_factory = {},
                    std::chrono::milliseconds request_timeout = AI_REQUEST_TIMEOUT,
                    ServerProbe probe = {});

  // Throws AiError / AiTimeoutError, PersonaRejectedError / PersonaReviewUnavailable (custom
  // personas), or the repository's NotFoundError for a persona that no longer exists.
  ReplyDecision generate_reply(const Target& target, const std::string& screenshot_path,
                               const std::vector<Message>& history, std::int64_t total_messages,
                               const Settings& settings) override;

  void validate_persona(const std::string& text, const Settings& settings) override;

  // Why Start is refused for the selected provider: no key ("openai" without a stored key, the
  // hosted provider without the build's key), a compatible server not set up or not answering.
  std::optional<AiStartRefusal> start_refusal(const Settings& settings) const override;

  // The providers this client's build offers.
  const Providers& providers() const noexcept { return providers_; }

  // The message list of one reply request. Pure.
  static Json build_messages(std::string_view system_prompt_template, std::string_view persona_text,
                             std::string_view screenshot_data_url,
                             const std::vector<Message>& history, std::int64_t total_messages);

  PersonaSafetyGuard& persona_guard() noexcept { return persona_guard_; }

 private:
  bool _classify_persona(const std::string& text, const Settings& settings);
  ReplyDecision _request_decision(const ProviderSelection& provider, const Json& messages);
  ProviderSelection _provider(const Settings& settings) const;
  std::string _catalog_text(ItemKind kind, const Target& target) const;
  std::string _system_prompt_template() const;
  static std::string _image_data_url(const std::string& path);

  std::unique_ptr<ChatCompletionsClient> make_client(const ProviderSelection& provider) const;

  Providers providers_;
  std::shared_ptr<Repository> repository_;
  ChatClientFactory client_factory_;
  std::chrono::milliseconds request_timeout_;
  ServerProbe probe_;
  PersonaSafetyGuard persona_guard_;
};

}  // namespace pemble
