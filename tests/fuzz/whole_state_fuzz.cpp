// Bodies of PUT /api/state: the checks before anything is written either accept the body or refuse
// it with a validation answer, whatever its shape or depth.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/payloads.h"
#include "api/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    const pemble::Json json = pemble::parse_object_body(body);
    (void)pemble::check_whole_state_payload(json);
  } catch (const pemble::ValidationError& error) {
    (void)pemble::Json{{"detail", error.detail()}}.dump(-1, ' ', false,
                                                          pemble::Json::error_handler_t::replace);
  }
  return 0;
}
