#include "engine/chat_completions.h"

#include <cctype>
#include <utility>

#include "support/http_client.h"

namespace pemble {

// Walks the fields once to fill both the property types and the required list, so the two cannot
// drift apart. One string field "a" gives properties {"a": {"type": "string"}} and required ["a"].
Json StructuredFormat::response_format() const {
  // Both start as explicit empty containers, so a format without fields still yields {} and []
  // rather than null.
  Json properties = Json::object();
  Json required = Json::array();
  for (const auto& [field, type] : fields) {
    properties[field] = Json{{"type", type == FieldType::string ? "string" : "boolean"}};
    required.push_back(field);
  }
  return Json{{"type", "json_schema"},
              {"json_schema",
               {{"name", name},
                {"schema",
                 {{"type", "object"},
                  {"properties", std::move(properties)},
                  {"required", std::move(required)},
                  {"additionalProperties", false}}},
                {"strict", true}}}};
}

// The two loops together demand an exact match: the first rejects keys the format lacks, the
// second rejects fields that are absent or of another type. With fields "a" and "b", {"a": "x",
// "c": true} fails on "c" before the missing "b" is noticed.
std::optional<Json> parse_structured(const ChatCompletionMessage& message,
                                     const StructuredFormat& format) {
  // An empty refusal text (some compatible servers always send the member) is no refusal.
  const bool refused = message.refusal && !message.refusal->empty();
  // A refusal with text wins even when content came along with it.
  if (refused || !message.content || message.content->empty()) return std::nullopt;
  // With exceptions off, bad JSON comes back as a discarded value. It is tested first because a
  // discarded value is not an object either and would get the less exact message below.
  Json value = Json::parse(*message.content, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) throw StructuredOutputError(format.name + ": content is not JSON");
  if (!value.is_object()) throw StructuredOutputError(format.name + ": content is not an object");
  for (const auto& [key, member] : value.items()) {
    bool known = false;
    for (const auto& field : format.fields) known = known || field.first == key;
    if (!known) throw StructuredOutputError(format.name + ": unexpected field " + key);
  }
  for (const auto& [field, type] : format.fields) {
    auto it = value.find(field);
    if (it == value.end()) throw StructuredOutputError(format.name + ": missing field " + field);
    // There is no conversion: null does not pass for a string, nor 1 or "true" for a boolean.
    const bool fits =
        type == StructuredFormat::FieldType::string ? it->is_string() : it->is_boolean();
    if (!fits)
      throw StructuredOutputError(format.name + ": field " + field + " has the wrong type");
  }
  return value;
}

namespace {

// Strips every trailing slash so that the join has exactly one: "base//" becomes
// "base/chat/completions".
std::string endpoint_for(std::string base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  return base_url + "/chat/completions";
}

// The provider's short error identifier ("invalid_api_key"), when it sent one. Its free-text
// message is left out: some providers quote part of the credential there.
std::string provider_error_code(const std::string& body) {
  // Error bodies may be empty or HTML; those parse to a discarded value and give no code.
  const Json value = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return {};
  auto error = value.find("error");
  if (error == value.end() || !error->is_object()) return {};
  // Accepts 1 to 64 ASCII-style identifier characters, so a sentence put in one of these members
  // fails at its first space and stays out of the error message.
  auto is_identifier = [](const std::string& text) {
    if (text.empty() || text.size() > 64) return false;
    // The unsigned type matters: std::isalnum is undefined for negative values, which bytes above
    // 0x7F can be as plain char.
    for (unsigned char c : text) {
      if (!std::isalnum(c) && c != '_' && c != '.' && c != '-') return false;
    }
    return true;
  };
  // The more specific "code" is preferred. A numeric code is passed over: {"code": 429, "type":
  // "rate_limit"} gives "rate_limit".
  for (const char* key : {"code", "type"}) {
    auto it = error->find(key);
    if (it != error->end() && it->is_string() && is_identifier(it->get<std::string>())) {
      return it->get<std::string>();
    }
  }
  return {};
}

// A missing member and an explicit null both become nullopt, while an empty string is kept for
// parse_structured to judge. Any other type, such as an array of content parts, throws.
std::optional<std::string> optional_text(const Json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    throw ChatCompletionsError(std::string("completion message ") + key + " is not text");
  return it->get<std::string>();
}

}  // namespace

HttpChatCompletionsClient::HttpChatCompletionsClient(std::string api_key, std::string base_url,
                                                     std::chrono::milliseconds timeout,
                                                     std::shared_ptr<HttpClient> http)
    : api_key_(std::move(api_key)),
      endpoint_(endpoint_for(std::move(base_url))),
      timeout_(timeout),
      http_(http ? std::move(http) : make_curl_http_client()) {}

ChatCompletionMessage HttpChatCompletionsClient::complete(const std::string& model,
                                                          const Json& messages,
                                                          const StructuredFormat& format) {
  const Json body{
      {"model", model}, {"messages", messages}, {"response_format", format.response_format()}};
  HttpRequest request;
  request.method = "POST";
  request.url = endpoint_;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  // A local server may take no key: then none is sent.
  if (!api_key_.empty()) request.headers.emplace_back("Authorization", "Bearer " + api_key_);
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  request.timeout = timeout_;

  HttpResponse response;
  try {
    response = http_->send(request);
  } catch (const HttpTimeoutError& error) {
    throw ChatCompletionsTimeoutError(std::string("chat completion timed out: ") + error.what());
  } catch (const HttpError& error) {
    throw ChatCompletionsError(std::string("chat completion failed: ") + error.what());
  }

  if (response.status < 200 || response.status >= 300) {
    std::string message = "chat completion answered HTTP " + std::to_string(response.status);
    if (const std::string code = provider_error_code(response.body); !code.empty())
      message += " (" + code + ")";
    throw ChatCompletionsError(message);
  }
  const Json answer = Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object())
    throw ChatCompletionsError("chat completion answer is not a JSON object");
  auto choices = answer.find("choices");
  if (choices == answer.end() || !choices->is_array() || choices->empty()) {
    throw ChatCompletionsError("chat completion answer has no choices");
  }
  const Json& first = choices->front();
  auto message = first.is_object() ? first.find("message") : first.end();
  if (!first.is_object() || message == first.end() || !message->is_object()) {
    throw ChatCompletionsError("chat completion choice has no message");
  }
  return ChatCompletionMessage{optional_text(*message, "content"),
                               optional_text(*message, "refusal")};
}

// Passes no HttpClient, so the constructor makes a curl client for each instance.
std::unique_ptr<ChatCompletionsClient> make_chat_completions_client(
    const std::string& api_key, const std::string& base_url, std::chrono::milliseconds timeout) {
  return std::make_unique<HttpChatCompletionsClient>(api_key, base_url, timeout);
}

}  // namespace pemble
