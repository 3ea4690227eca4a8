#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "support/json.h"

namespace pemble {

class HttpClient;

// The record a structured answer must fill: an object with exactly these fields, all required.
struct StructuredFormat {
  enum class FieldType { string, boolean };
  std::string name;
  std::vector<std::pair<std::string, FieldType>> fields;

  // The strict "json_schema" response format of the chat-completions API for this record.
  Json response_format() const;
};

// The first choice's message of a completion.
struct ChatCompletionMessage {
  std::optional<std::string> content;  // absent when the provider sent none (or null)
  std::optional<std::string> refusal;  // set when the model refused
};

// Any failure to get a completion: connection, HTTP error status, an answer that is not a
// completion. Messages never carry the credential.
class ChatCompletionsError : public std::runtime_error, public NamedError {
 public:
  using std::runtime_error::runtime_error;
  const char* kind_name() const noexcept override { return "ChatCompletionsError"; }
};

// The request ran out of time; told apart from every other failure.
class ChatCompletionsTimeoutError : public ChatCompletionsError {
 public:
  using ChatCompletionsError::ChatCompletionsError;
  const char* kind_name() const noexcept override { return "ChatCompletionsTimeoutError"; }
};

// A completion whose content is not the requested record.
class StructuredOutputError : public ChatCompletionsError {
 public:
  using ChatCompletionsError::ChatCompletionsError;
  const char* kind_name() const noexcept override { return "StructuredOutputError"; }
};

// One structured chat completion against an OpenAI-compatible API.
class ChatCompletionsClient {
 public:
  virtual ~ChatCompletionsClient() = default;
  // Sends `model`, `messages` and `format` as the response format, nothing else. Throws
  // ChatCompletionsTimeoutError or ChatCompletionsError.
  virtual ChatCompletionMessage complete(const std::string& model, const Json& messages,
                                         const StructuredFormat& format) = 0;
};

// The record in the message's content: nullopt when there is nothing to parse (no content, empty
// content, or a refusal with text); throws StructuredOutputError when the content is not a JSON
// object with exactly the format's fields of their types.
std::optional<Json> parse_structured(const ChatCompletionMessage& message,
                                     const StructuredFormat& format);

// The client over HTTP: POST {base_url}/chat/completions with the key, when there is one, as bearer
// credential.
class HttpChatCompletionsClient : public ChatCompletionsClient {
 public:
  HttpChatCompletionsClient(std::string api_key, std::string base_url,
                            std::chrono::milliseconds timeout,
                            std::shared_ptr<HttpClient> http = nullptr);
  ChatCompletionMessage complete(const std::string& model, const Json& messages,
                                 const StructuredFormat& format) override;

 private:
  std::string api_key_;
  std::string endpoint_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<HttpClient> http_;
};

// The default client factory's product.
std::unique_ptr<ChatCompletionsClient> make_chat_completions_client(
    const std::string& api_key, const std::string& base_url, std::chrono::milliseconds timeout);

}  // namespace pemble
