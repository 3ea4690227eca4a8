#pragma once

#include <string>

namespace pemble {

struct Settings;

// Reviews a custom persona text before it is stored or used. The management API holds one (the AI
// client in the running program); without one, persona texts are accepted unreviewed.
class PersonaValidator {
 public:
  virtual ~PersonaValidator() = default;
  // Returns when the text may be used; throws PersonaRejectedError (the text may not be used) or
  // PersonaReviewUnavailable (no verdict could be had, a temporary failure). `settings` chooses the
  // provider and key used for the review.
  virtual void validate_persona(const std::string& text, const Settings& settings) = 0;
};

}  // namespace pemble
