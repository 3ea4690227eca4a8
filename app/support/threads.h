#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pemble {

// A settable, waitable flag. Waits that a stop must interrupt are timed waits on one of these.
class StopSignal {
 public:
  void set();
  bool is_set() const;
  // Waits until the signal is set or the time has passed; true when it is set.
  bool wait_for(std::chrono::duration<double> timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace pemble
