/*
 * Turns a stored key into the mask that clients see and recognises that mask when it comes back,
 * so that returning it unchanged keeps the stored key.
 */
#include "api/key_mask.h"

#include "support/text.h"

namespace pemble {

namespace {

constexpr std::string_view MASK_DOTS = "\u2022\u2022\u2022\u2022";

}  // namespace

std::string api_key_mask(std::string_view key) {
  if (key.empty()) return "";
  // Counted in code points, so a multi-byte character is not cut in half.
  const std::u32string points = utf8_to_u32(key);
  if (points.size() <= 4) return std::string(MASK_DOTS);
  return std::string(MASK_DOTS) +
         u32_to_utf8(std::u32string_view(points).substr(points.size() - 4));
}

std::string key_to_store(const std::optional<std::string>& sent, const std::string& stored) {
  if (!sent) return stored;
  if (!stored.empty() && *sent == api_key_mask(stored)) return stored;
  return *sent;
}

}  // namespace pemble
