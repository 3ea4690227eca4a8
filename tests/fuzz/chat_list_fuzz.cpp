// The chat-list grouping on recognition results of any shape: boxes anywhere on a large image,
// with any number of corners, any texts and any badges. The rows found are badge rows inside the
// image, lowest first, each with a non-empty name.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "line/chat_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int image_height = input.ConsumeIntegralInRange<int>(0, 100000);
  const std::uint64_t badges = input.ConsumeIntegral<std::uint64_t>();
  std::vector<pemble::RecognitionResult> results(input.ConsumeIntegralInRange<std::size_t>(0, 48));
  for (pemble::RecognitionResult& result : results) {
    const std::size_t corners = input.ConsumeIntegralInRange<std::size_t>(0, 6);
    for (std::size_t i = 0; i < corners; ++i) {
      // Recognition boxes lie in image pixels, possibly a little outside the image.
      const double x = input.ConsumeFloatingPointInRange<double>(-1e6, 1e6);
      const double y = input.ConsumeFloatingPointInRange<double>(-1e6, 1e6);
      result.bbox.emplace_back(x, y);
    }
    result.text = input.ConsumeRandomLengthString(80);
    result.inferred = input.ConsumeBool();
    (void)pemble::is_time_text(result.text);
  }
  const auto has_badge = [badges](int row) { return row >= 0 && row < 64 && (badges >> row) & 1; };
  const std::vector<pemble::UnreadContact> contacts =
      pemble::contacts_from_ocr(results, image_height, has_badge);
  int previous = 0;
  for (const pemble::UnreadContact& contact : contacts) {
    if (contact.name.empty() || !has_badge(contact.index - 1)) __builtin_trap();
    if (previous != 0 && contact.index >= previous) __builtin_trap();
    previous = contact.index;
  }
  return 0;
}
