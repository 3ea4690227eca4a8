#pragma once

#include <exception>
#include <string>

namespace pemble {

// Base for the program's error families: carries the kind's name for error_type_name.
class NamedError {
 public:
  virtual ~NamedError() = default;
  virtual const char* kind_name() const noexcept = 0;
};

// The name of an exception's kind for the "error_type" field (e.g. "AiTimeoutError",
// "runtime_error"). Kinds of the program's own families register their names by deriving from
// NamedError.
std::string error_type_name(const std::exception& error);

}  // namespace pemble
