#pragma once

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

#include "support/errors.h"

namespace pemble {

// A custom persona that may not be used, or could not be reviewed. Each kind carries a fixed code;
// an instance made without a message has its code as its message.
class PersonaSafetyError : public std::runtime_error, public NamedError {
 public:
  static constexpr const char* code = "persona_safety_error";
  explicit PersonaSafetyError(const std::string& message = {});
  const char* kind_name() const noexcept override { return "PersonaSafetyError"; }
  // The code of the instance's own kind (the static `code` names only the static type's).
  virtual const char* error_code() const noexcept { return code; }

 protected:
  PersonaSafetyError(const std::string& message, const char* default_code);
};

// The text may not be used.
class PersonaRejectedError : public PersonaSafetyError {
 public:
  static constexpr const char* code = "custom_persona_rejected";
  explicit PersonaRejectedError(const std::string& message = {});
  const char* kind_name() const noexcept override { return "PersonaRejectedError"; }
  const char* error_code() const noexcept override { return code; }
};

// No verdict could be had (no credential, network failure, time-out, unreadable answer); temporary.
class PersonaReviewUnavailable : public PersonaSafetyError {
 public:
  static constexpr const char* code = "persona_review_unavailable";
  explicit PersonaReviewUnavailable(const std::string& message = {});
  const char* kind_name() const noexcept override { return "PersonaReviewUnavailable"; }
  const char* error_code() const noexcept override { return code; }
};

// NFKC, then the invisible format characters removed, then "[.]", "(.)" and "(dot)" turned into
// ".". Does not trim. One pass only: "[[.]]" becomes "[.]".
std::string normalize_safety_text(std::string_view text);

// True when a reply or persona text offers a way out of the chat: a web or other scheme, a "www"
// host, a host name with a real top-level domain, an e-mail address, a dotted quad, a LINE ID or
// messenger handle, or a telephone number, also when disguised (see fold_link_disguises). A
// sentence break ("Mr. Lee", "busy now. What"), amounts, times and dates are not links. A check
// that hits the regex engine's work limit counts as a link.
bool contains_external_link(std::string_view text);

// True when the normalised text holds a link or one of the abuse patterns (a task to sell or
// recruit, steering towards money or downloads, an outside messenger or LINE ID, overriding the
// rules).
bool contains_obvious_persona_abuse(std::string_view text);

// Decides whether a custom persona text may be used: a local screen on every call, then the
// classifier, whose approvals are remembered by digest for the guard's lifetime.
class PersonaSafetyGuard {
 public:
  // Takes the normalised, trimmed text; true means "allowed". May throw anything.
  using Classifier = std::function<bool(const std::string& normalized_text)>;

  PersonaSafetyGuard() = default;
  PersonaSafetyGuard(const PersonaSafetyGuard&) = delete;
  PersonaSafetyGuard& operator=(const PersonaSafetyGuard&) = delete;

  // Returns when the text may be used; throws PersonaRejectedError or PersonaReviewUnavailable
  // (with the classifier's own error nested as its cause). A PersonaSafetyError from the classifier
  // passes as is.
  void validate(std::string_view text, const Classifier& classifier);

 private:
  bool is_approved(const std::string& digest) const;
  void approve(const std::string& digest);

  // Lower-case hexadecimal SHA-256 digests of approved normalised texts; only grows. The mutex is
  // held only around a set operation, never across a classifier call.
  mutable std::mutex mutex_;
  std::unordered_set<std::string> approved_digests_;
};

}  // namespace pemble
