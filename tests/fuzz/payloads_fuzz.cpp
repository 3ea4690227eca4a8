// Request bodies of the payload endpoints: whatever the bytes, the parsers either give a payload or
// refuse it with a validation answer; nothing else escapes, nothing crashes or leaks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/payloads.h"

namespace {

void answer_of(const pemble::ValidationError& error) {
  // The 422 answer is serialised as the API does: invalid UTF-8 in a key must not throw.
  (void)pemble::Json{{"detail", error.detail()}}.dump(-1, ' ', false,
                                                        pemble::Json::error_handler_t::replace);
}

template <typename Parse>
void try_payload(Parse parse) {
  try {
    parse();
  } catch (const pemble::ValidationError& error) {
    answer_of(error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  pemble::Json json;
  try {
    json = pemble::parse_object_body(body);
  } catch (const pemble::ValidationError& error) {
    answer_of(error);
    return 0;
  }
  try_payload([&] { (void)pemble::parse_settings_payload(json); });
  try_payload([&] { (void)pemble::parse_target_payload(json); });
  try_payload([&] { (void)pemble::parse_reply_toggle(json); });
  try_payload([&] {
    const pemble::CustomItemPayload item = pemble::parse_custom_item_payload(json);
    // A picture that passed is one of the three image types, as base64, within its size.
    if (item.image_data_url && !pemble::is_allowed_image_data_url(*item.image_data_url))
      __builtin_trap();
  });
  return 0;
}
