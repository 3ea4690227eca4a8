// Custom persona texts through the local screen: any bytes are normalised and screened without a
// crash or a run-away match, and a text that holds a link is always refused by the abuse screen
// too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/persona_safety.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)pemble::normalize_safety_text(text);
  const bool link = pemble::contains_external_link(text);
  const bool abuse = pemble::contains_obvious_persona_abuse(text);
  if (link && !abuse) __builtin_trap();
  return 0;
}
