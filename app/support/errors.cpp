/*
 * Turns an exception into a short type name, taken from the exception itself when it is a
 * NamedError and otherwise from its demangled run-time type.
 */
#include "support/errors.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace pemble {
namespace {

// __cxa_demangle allocates with malloc, hence std::free as the deleter. If it fails, the raw name
// is used; a leading "class " or "struct " is dropped.
std::string demangle(const char* name) {
#if defined(__GNUG__)
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  if (status == 0 && out) return out.get();
#endif
  std::string text(name);
  for (const char* prefix : {"class ", "struct "}) {
    const std::string p(prefix);
    if (text.rfind(p, 0) == 0) text.erase(0, p.size());
  }
  return text;
}

// The type's own name, without namespaces or enclosing classes ("std::runtime_error" ->
// "runtime_error").
std::string unqualified(const std::string& name) {
  // The search for "::" stops at the first "<", so template arguments do not mislead it:
  // "a::Box<b::C>" gives "Box<b::C>", not "C>".
  const auto template_start = name.find('<');
  const std::string head = name.substr(0, template_start);
  const auto colon = head.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace

std::string error_type_name(const std::exception& error) {
  // NamedError is not derived from std::exception, so this is a cast across to a sibling base; it
  // works for types that publicly inherit both.
  if (const auto* named = dynamic_cast<const NamedError*>(&error)) return named->kind_name();
  return unqualified(demangle(typeid(error).name()));
}

}  // namespace pemble
