// The user's input told from the program's own, event by event, through the RECORD extension:
// every device event of the X server (real devices and every client's XTest events alike) is held
// against the events the program's input facility noted just before it sent them. An event that
// matches none of them is the user's, also when it falls in the middle of one of the program's
// glides.

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/facilities.h"
#include "platform/x11/display.h"
#include "platform/x11/own_events.h"

namespace pemble {

namespace {

using Clock = std::chrono::steady_clock;

// A noted event that never shows (a glide step to where the pointer already is makes no motion)
// is forgotten after this long, so that it cannot stand for a user's event much later.
constexpr auto OWN_EVENT_LIFETIME = std::chrono::seconds(2);
// More noted events than this, unmatched, are not kept (the oldest go first).
constexpr std::size_t OWN_EVENTS_KEPT = 4096;

struct OwnEvent {
  int type = 0;       // KeyPress, KeyRelease, ButtonPress, ButtonRelease or MotionNotify
  unsigned detail = 0;
  int x = 0;
  int y = 0;
  Clock::time_point at;
};

class InputWatch {
 public:
  // Made once and never destroyed: its thread records until the process ends, and no other
  // static object's end can pull the connections from under it.
  static InputWatch& instance() {
    static InputWatch* watch = new InputWatch();
    return *watch;
  }

  void note(OwnEvent event) {
    std::lock_guard lock(mutex_);
    _forget_old_locked(event.at);
    if (own_.size() >= OWN_EVENTS_KEPT) own_.pop_front();
    own_.push_back(event);
  }

  std::optional<double> user_idle_seconds() {
    if (!_started()) return std::nullopt;
    std::lock_guard lock(mutex_);
    return std::chrono::duration<double>(Clock::now() - last_user_).count();
  }

 private:
  InputWatch() = default;

  // Starts the recording thread once; false when the server cannot record.
  bool _started() {
    std::call_once(start_once_, [this] { _start(); });
    return running_;
  }

  void _start() {
    try {
      control_ = std::make_unique<x11::Connection>();
      data_ = std::make_unique<x11::Connection>();
    } catch (const PlatformError&) {
      return;
    }
    int major = 0;
    int minor = 0;
    if (!XRecordQueryVersion(*control_, &major, &minor)) return;
    XRecordRange* range = XRecordAllocRange();
    if (range == nullptr) return;
    range->device_events.first = KeyPress;
    range->device_events.last = MotionNotify;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(*control_, 0, &clients, 1, &range, 1);
    XFree(range);
    if (context_ == 0) return;
    XSync(*control_, False);
    // Before anything is recorded, the user's last input is the desktop's.
    const std::optional<double> idle = system_idle_seconds();
    last_user_ = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(idle.value_or(0)));
    if (!XRecordEnableContextAsync(*data_, context_, &InputWatch::_intercepted,
                                   reinterpret_cast<XPointer>(this))) {
      return;
    }
    XFlush(*data_);
    running_ = true;
    thread_ = std::thread([this] { _run(); });
  }

  [[noreturn]] void _run() {
    for (;;) {
      pollfd fd{ConnectionNumber(data_->get()), POLLIN, 0};
      poll(&fd, 1, 100);
      XRecordProcessReplies(*data_);
    }
  }

  static void _intercepted(XPointer self, XRecordInterceptData* data) {
    if (data->category == XRecordFromServer && data->data_len * 4 >= sizeof(xEvent)) {
      const auto* event = reinterpret_cast<const xEvent*>(data->data);
      reinterpret_cast<InputWatch*>(self)->_seen(event->u.u.type & 0x7f, event->u.u.detail,
                                                 event->u.keyButtonPointer.rootX,
                                                 event->u.keyButtonPointer.rootY);
    }
    XRecordFreeData(data);
  }

  void _seen(int type, unsigned detail, int x, int y) {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex_);
    _forget_old_locked(now);
    for (auto it = own_.begin(); it != own_.end(); ++it) {
      const bool same = it->type == type &&
                        (type == MotionNotify ? it->x == x && it->y == y : it->detail == detail);
      if (!same) continue;
      // The program's own; noted events before it that never showed are done with too.
      own_.erase(own_.begin(), it + 1);
      return;
    }
    last_user_ = now;
  }

  void _forget_old_locked(Clock::time_point now) {
    while (!own_.empty() && now - own_.front().at > OWN_EVENT_LIFETIME) own_.pop_front();
  }

  std::once_flag start_once_;
  std::atomic<bool> running_ = false;
  std::unique_ptr<x11::Connection> control_;
  std::unique_ptr<x11::Connection> data_;
  XRecordContext context_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::deque<OwnEvent> own_;
  Clock::time_point last_user_;
};

}  // namespace

namespace x11 {

void note_own_key(unsigned detail, bool press) {
  InputWatch::instance().note({press ? KeyPress : KeyRelease, detail, 0, 0, Clock::now()});
}

void note_own_button(unsigned detail, bool press) {
  InputWatch::instance().note({press ? ButtonPress : ButtonRelease, detail, 0, 0, Clock::now()});
}

void note_own_motion(int x, int y) {
  InputWatch::instance().note({MotionNotify, 0, x, y, Clock::now()});
}

}  // namespace x11

std::optional<double> user_input_idle_seconds() { return InputWatch::instance().user_idle_seconds(); }

}  // namespace pemble
