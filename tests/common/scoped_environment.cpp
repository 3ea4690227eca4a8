/*
 * Changes environment variables through each platform's own call, and uses that for a scope guard
 * that saves the old value and restores it at the end.
 */
#include "common/scoped_environment.h"

#include <cstdlib>

namespace pemble::test {

void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

void unset_env(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

// Keeps only the pointer to the name, so the name must outlive this object.
ScopedVariable::ScopedVariable(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value == nullptr) {
    unset_env(name);
  } else {
    set_env(name, value);
  }
}

ScopedVariable::~ScopedVariable() {
  if (old_) {
    set_env(name_, old_->c_str());
  } else {
    unset_env(name_);
  }
}

}  // namespace pemble::test
