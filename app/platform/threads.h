#pragma once

// Named background threads: the name goes to the OS and to the diagnostic log's "thread" field.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "support/threads.h"

namespace pemble {

// The name of the calling thread as given to start_thread (or set_current_thread_name);
// "MainThread" for the main thread and "Thread" for threads started elsewhere.
std::string current_thread_name();
void set_current_thread_name(const std::string& name);

// A handle to a background thread started through start_thread. The thread itself is detached so it
// never keeps the process alive; the handle tells whether it still runs and can wait for it, bounded.
class ThreadHandle {
 public:
  ThreadHandle() = default;
  bool valid() const { return state_ != nullptr; }
  bool is_alive() const;
  // Waits at most `timeout` for the thread to end; true when it has ended.
  bool join_for(std::chrono::duration<double> timeout) const;
  const std::string& name() const;

 private:
  friend ThreadHandle start_thread(std::string name, std::function<void()> body);
  struct State;
  std::shared_ptr<State> state_;
};

// Starts `body` on a new named background thread (the name is given to the OS, cut to its limit, and
// to the diagnostic log in full). An exception escaping `body` is swallowed: it ends the thread only.
ThreadHandle start_thread(std::string name, std::function<void()> body);

}  // namespace pemble
