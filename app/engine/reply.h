#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "support/errors.h"
#include "support/json.h"

namespace pemble {

// A reply that cannot be used: a field blank after trimming, a missing or non-text field, an extra
// key, or an answer that is not a JSON object.
class ReplyValidationError : public std::invalid_argument, public NamedError {
 public:
  using std::invalid_argument::invalid_argument;
  const char* kind_name() const noexcept override { return "ReplyValidationError"; }
};

// The model's answer to one exchange. Both fields hold their trimmed form, so msg_reply is exactly
// what gets pasted into LINE and recorded.
class ReplyDecision {
 public:
  // Throws ReplyValidationError "reply fields must not be blank" when either text is blank after
  // trimming.
  ReplyDecision(std::string_view incoming_summary, std::string_view msg_reply);

  // Builds the record from the model's structured answer: an object with exactly the two text
  // fields.
  static ReplyDecision from_json(const Json& value);
  // The same from the answer's raw text; text that is not JSON is refused likewise.
  static ReplyDecision from_json_text(std::string_view text);

  const std::string& incoming_summary() const noexcept { return incoming_summary_; }
  const std::string& msg_reply() const noexcept { return msg_reply_; }

  Json to_json() const;

  bool operator==(const ReplyDecision&) const = default;

 private:
  std::string incoming_summary_;
  std::string msg_reply_;
};

// Every failure of a reply request. The message is shown to the user inside the monitor's error
// status.
class AiError : public std::runtime_error, public NamedError {
 public:
  using std::runtime_error::runtime_error;
  const char* kind_name() const noexcept override { return "AiError"; }
};

// A reply request that ran out of time; the monitor raises its AI-timeout alert for this kind only.
class AiTimeoutError : public AiError {
 public:
  using AiError::AiError;
  const char* kind_name() const noexcept override { return "AiTimeoutError"; }
};

}  // namespace pemble
