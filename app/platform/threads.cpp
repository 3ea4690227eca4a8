#include "platform/threads.h"

#include <mutex>
#include <set>
#include <thread>

#include "platform/system.h"

namespace pemble {
namespace {

// The names given to threads, each kept once for the life of the process (never destroyed, so
// that a thread still ending while the process exits can read its own).
std::set<std::string, std::less<>>& known_names() {
  static auto* names = new std::set<std::string, std::less<>>();
  return *names;
}
std::mutex& known_names_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

// A plain pointer into the names above, not a string: with mingw-w64 a thread_local with a
// destructor can have its storage freed before that destructor runs at thread exit, which then
// frees whatever lies there and corrupts the heap.
thread_local const std::string* thread_name = nullptr;

// Static initialisation runs on the main thread, before any thread of ours can exist.
const std::thread::id main_thread_id = std::this_thread::get_id();

}  // namespace

std::string current_thread_name() {
  if (thread_name) return *thread_name;
  return std::this_thread::get_id() == main_thread_id ? "MainThread" : "Thread";
}

void set_current_thread_name(const std::string& name) {
  {
    std::lock_guard lock(known_names_mutex());
    thread_name = &*known_names().insert(name).first;
  }
  set_os_thread_name(name);
}

struct ThreadHandle::State {
  std::string name;
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  bool done = false;
};

bool ThreadHandle::is_alive() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->done;
}

bool ThreadHandle::join_for(std::chrono::duration<double> timeout) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            timeout.count() > 0 ? timeout : std::chrono::duration<double>(0));
  return state_->cv.wait_until(lock, deadline, [this] { return state_->done; });
}

const std::string& ThreadHandle::name() const {
  static const std::string empty;
  return state_ ? state_->name : empty;
}

ThreadHandle start_thread(std::string name, std::function<void()> body) {
  ThreadHandle handle;
  handle.state_ = std::make_shared<ThreadHandle::State>();
  handle.state_->name = std::move(name);
  std::thread([state = handle.state_, body = std::move(body)]() mutable {
    set_current_thread_name(state->name);
    try {
      body();
    } catch (...) {
      // The thread ends; the rest of the program goes on.
    }
    // Release what the body holds before telling waiters that the thread is done.
    body = nullptr;
    {
      std::lock_guard lock(state->mutex);
      state->done = true;
    }
    state->cv.notify_all();
  }).detach();
  return handle;
}

}  // namespace pemble
