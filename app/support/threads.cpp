#include "support/threads.h"

#include <optional>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace pemble {
namespace {

thread_local std::optional<std::string> thread_name;

// Static initialisation runs on the main thread, before any thread of ours can exist.
const std::thread::id main_thread_id = std::this_thread::get_id();

// Cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void set_os_thread_name(const std::string& name) {
#if defined(_WIN32)
  const int n = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  if (n <= 0) return;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), n);
  // Looked up at run time: older Windows versions and SDK headers do not have it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description) set_description(GetCurrentThread(), wide.c_str());
#elif defined(__APPLE__)
  pthread_setname_np(cut_utf8(name, 63).c_str());
#else
  // Linux allows 15 bytes plus the terminator.
  pthread_setname_np(pthread_self(), cut_utf8(name, 15).c_str());
#endif
}

}  // namespace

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

std::string current_thread_name() {
  if (thread_name) return *thread_name;
  return std::this_thread::get_id() == main_thread_id ? "MainThread" : "Thread";
}

void set_current_thread_name(const std::string& name) {
  thread_name = name;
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
