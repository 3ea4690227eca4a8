#include "support/threads.h"

namespace pemble {

void StopSignal::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool StopSignal::wait_for(std::chrono::duration<double> timeout) const {
  std::unique_lock lock(mutex_);
  if (timeout.count() <= 0) return set_;
  // Waiting against a steady deadline keeps spurious wake-ups from stretching the wait.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  return cv_.wait_until(lock, deadline, [this] { return set_; });
}

}  // namespace pemble
