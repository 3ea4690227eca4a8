#pragma once

#include <optional>
#include <string>

namespace pemble::test {

// Sets an environment variable of this process (an empty value removes it on Windows).
void set_env(const char* name, const char* value);
void unset_env(const char* name);

// Sets (or, with nullptr, removes) an environment variable for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace pemble::test
