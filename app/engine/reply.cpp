/*
 * Turns the model's answer into a checked pair of texts: raw text is parsed, the object's keys and
 * value types are checked, and the constructor trims both fields and refuses blanks.
 */
#include "engine/reply.h"

#include "support/text.h"

namespace pemble {

namespace {

constexpr const char* INCOMING_SUMMARY = "incoming_summary";
constexpr const char* MSG_REPLY = "msg_reply";

// The reference points into `value`, so it is good only while `value` lives unchanged.
const std::string& text_field(const Json& value, const char* key) {
  auto it = value.find(key);
  if (it == value.end()) throw ReplyValidationError(std::string("reply field missing: ") + key);
  if (!it->is_string()) throw ReplyValidationError(std::string("reply field is not text: ") + key);
  return it->get_ref<const std::string&>();
}

}  // namespace

ReplyDecision::ReplyDecision(std::string_view incoming_summary, std::string_view msg_reply)
    : incoming_summary_(trim(incoming_summary)), msg_reply_(trim(msg_reply)) {
  if (incoming_summary_.empty() || msg_reply_.empty()) {
    throw ReplyValidationError("reply fields must not be blank");
  }
}

ReplyDecision ReplyDecision::from_json(const Json& value) {
  if (!value.is_object()) throw ReplyValidationError("reply is not an object");
  // Extra keys are refused before missing ones are looked for, so an object with both faults
  // reports the extra key.
  for (const auto& [key, member] : value.items()) {
    if (key != INCOMING_SUMMARY && key != MSG_REPLY) {
      throw ReplyValidationError("unexpected reply field: " + key);
    }
  }
  return ReplyDecision(text_field(value, INCOMING_SUMMARY), text_field(value, MSG_REPLY));
}

ReplyDecision ReplyDecision::from_json_text(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value instead of a parse exception, and
  // the next line turns that into a ReplyValidationError.
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) throw ReplyValidationError("reply is not JSON");
  return from_json(value);
}

Json ReplyDecision::to_json() const {
  return Json{{INCOMING_SUMMARY, incoming_summary_}, {MSG_REPLY, msg_reply_}};
}

}  // namespace pemble
