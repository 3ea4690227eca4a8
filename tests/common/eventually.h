#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace pemble::test {

// Whether the condition comes true within the timeout, asked again every `poll`; asked once more at
// the end.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(poll);
  }
  return condition();
}

}  // namespace pemble::test
