// Clipboard text over X11. X has no clipboard store: the text lives with the program that owns the
// CLIPBOARD selection and is handed to each program that asks for it. So this facility owns the
// selection from a thread of its own, answers TARGETS and the UTF-8 text targets (incrementally for
// large texts), and serves its own copy to itself without asking the server.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/facilities.h"
#include "platform/x11/display.h"

namespace pemble {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a reader waits for the owner's answer; an owner that does not answer counts as empty, as
// a hung owner does on Windows.
constexpr auto READ_TIMEOUT = 1000ms;
// A text put on the clipboard shortly before is kept this long at most until some program fetched
// it, so that a paste that is still on its way gets the text it was meant for.
constexpr auto FETCH_WAIT = 2000ms;
constexpr auto TRANSFER_TIMEOUT = 5000ms;
// Wine's clipboard bridge (like clipboard managers) copies a new selection's text as soon as it
// learns of the new owner, and a Win32 program pastes from that copy. A paste key that outran the
// copy would paste what was there before, so a new text waits this long at most for its first
// fetch, and a moment more for the bridge to store it.
constexpr auto BRIDGE_WAIT = 300ms;
constexpr auto BRIDGE_SETTLE = 50ms;

class X11Clipboard final : public ClipboardFacility {
 public:
  X11Clipboard()
      : clipboard_(owner_.atom("CLIPBOARD")),
        targets_(owner_.atom("TARGETS")),
        utf8_(owner_.atom("UTF8_STRING")),
        text_target_(owner_.atom("TEXT")),
        mime_utf8_(owner_.atom("text/plain;charset=utf-8")),
        incr_(owner_.atom("INCR")) {
    window_ = XCreateSimpleWindow(owner_, owner_.root(), -10, -10, 1, 1, 0, 0, 0);
    long max_request = XExtendedMaxRequestSize(owner_);
    if (max_request == 0) max_request = XMaxRequestSize(owner_);
    chunk_ = static_cast<std::size_t>(std::clamp<long>(max_request * 4 - 1024, 4096, 256 * 1024));
    XFlush(owner_);
    thread_ = std::thread([this] { serve(); });
  }

  ~X11Clipboard() override {
    stop_ = true;
    fetched_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    XDestroyWindow(owner_, window_);
    XFlush(owner_);
  }

  std::string paste() override {
    {
      std::lock_guard lock(mutex_);
      if (owning_) return text_;
    }
    return read_from_owner();
  }

  void copy(const std::string& text) override {
    std::unique_lock lock(mutex_);
    if (owning_ && !fetched_) {
      fetched_cv_.wait_until(lock, set_at_ + FETCH_WAIT,
                             [this] { return fetched_ || !owning_ || stop_; });
    }
    text_ = text;
    fetched_ = false;
    set_at_ = Clock::now();
    owning_ = true;
    XSetSelectionOwner(owner_, clipboard_, window_, CurrentTime);
    const bool owned = XGetSelectionOwner(owner_, clipboard_) == window_;
    if (!owned) {
      owning_ = false;
      throw PlatformError("could not take over the clipboard");
    }
    if (fetched_cv_.wait_for(lock, BRIDGE_WAIT, [this] { return fetched_ || !owning_ || stop_; }) &&
        fetched_) {
      lock.unlock();
      std::this_thread::sleep_for(BRIDGE_SETTLE);
    }
  }

 private:
  struct Transfer {
    Window requestor = 0;
    Atom property = None;
    Atom type = None;
    std::string data;
    std::size_t offset = 0;
    Clock::time_point deadline;
  };

  void serve() {
    while (!stop_) {
      if (x11::wait_readable(owner_, 100ms)) {
        while (XPending(owner_) > 0) {
          XEvent event;
          XNextEvent(owner_, &event);
          handle(event);
        }
      }
      const auto now = Clock::now();
      std::erase_if(transfers_, [&](const Transfer& t) { return t.deadline < now; });
    }
  }

  void handle(const XEvent& event) {
    if (event.type == SelectionRequest) {
      answer(event.xselectionrequest);
    } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_) {
      std::lock_guard lock(mutex_);
      owning_ = false;
      fetched_cv_.notify_all();
    } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
      continue_transfer(event.xproperty.window, event.xproperty.atom);
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    // Obsolete requestors name no property; the target's name is used then.
    const Atom property = request.property == None ? request.target : request.property;

    std::string text;
    bool owning = false;
    {
      std::lock_guard lock(mutex_);
      owning = owning_;
      text = text_;
    }
    if (owning && request.selection == clipboard_) {
      if (request.target == targets_) {
        const Atom offered[] = {targets_, utf8_, text_target_, mime_utf8_};
        XChangeProperty(owner_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 4);
        reply.xselection.property = property;
      } else if (request.target == utf8_ || request.target == text_target_ ||
                 request.target == mime_utf8_) {
        const Atom type = request.target == mime_utf8_ ? mime_utf8_ : utf8_;
        if (text.size() > chunk_) {
          // Too large for one request: announce an incremental transfer and send it piece by piece
          // as the requestor deletes each piece.
          XSelectInput(owner_, request.requestor, PropertyChangeMask);
          const long size = static_cast<long>(text.size());
          XChangeProperty(owner_, request.requestor, property, incr_, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          transfers_.push_back(Transfer{request.requestor, property, type, std::move(text), 0,
                                        Clock::now() + TRANSFER_TIMEOUT});
        } else {
          XChangeProperty(owner_, request.requestor, property, type, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
          mark_fetched();
        }
        reply.xselection.property = property;
      }
    }
    XSendEvent(owner_, request.requestor, False, NoEventMask, &reply);
    XFlush(owner_);
  }

  void continue_transfer(Window requestor, Atom property) {
    const auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    if (it == transfers_.end()) return;
    const std::size_t size = std::min(chunk_, it->data.size() - it->offset);
    // The last piece is empty: it tells the requestor that the transfer is complete.
    XChangeProperty(owner_, requestor, property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data.data() + it->offset),
                    static_cast<int>(size));
    XFlush(owner_);
    it->offset += size;
    it->deadline = Clock::now() + TRANSFER_TIMEOUT;
    if (size == 0) {
      XSelectInput(owner_, requestor, NoEventMask);
      transfers_.erase(it);
      mark_fetched();
    }
  }

  void mark_fetched() {
    std::lock_guard lock(mutex_);
    fetched_ = true;
    fetched_cv_.notify_all();
  }

  // Asks the current owner for its text on a connection of the caller's own.
  std::string read_from_owner() {
    x11::Connection reader;
    const Atom clipboard = reader.atom("CLIPBOARD");
    const Atom incoming = reader.atom("PEMBLE_CLIPBOARD");
    const Atom incr = reader.atom("INCR");
    if (XGetSelectionOwner(reader, clipboard) == None) return {};
    const Window window = XCreateSimpleWindow(reader, reader.root(), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(reader, window, PropertyChangeMask);
    std::string text;
    for (const Atom target : {reader.atom("UTF8_STRING"), XA_STRING}) {
      XConvertSelection(reader, clipboard, target, incoming, window, CurrentTime);
      XFlush(reader);
      XEvent notify{};
      if (!wait_for(reader, window, SelectionNotify, notify) || notify.xselection.property == None)
        continue;
      Atom type = None;
      std::string data = take_property(reader, window, incoming, type);
      if (type == incr) {
        data.clear();
        while (true) {
          XEvent change{};
          if (!wait_for(reader, window, PropertyNotify, change)) break;
          if (change.xproperty.atom != incoming || change.xproperty.state != PropertyNewValue)
            continue;
          const std::string piece = take_property(reader, window, incoming, type);
          // An event for a property already taken (the announcement itself) finds none; an empty
          // piece of the text's type ends the transfer.
          if (type == None) continue;
          if (piece.empty()) break;
          data += piece;
        }
      }
      text = target == XA_STRING ? latin1_to_utf8(data) : data;
      break;
    }
    XDestroyWindow(reader, window);
    XFlush(reader);
    return text;
  }

  static bool wait_for(Display* display, Window window, int type, XEvent& event) {
    const auto deadline = Clock::now() + READ_TIMEOUT;
    while (true) {
      if (XCheckTypedWindowEvent(display, window, type, &event)) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return false;
      x11::wait_readable(display, std::min<std::chrono::milliseconds>(left, 50ms));
    }
  }

  static std::string take_property(Display* display, Window window, Atom property, Atom& type) {
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    type = None;
    std::string value;
    if (XGetWindowProperty(display, window, property, 0, 1 << 24, True, AnyPropertyType, &type,
                           &format, &count, &remaining, &data) == Success &&
        data != nullptr) {
      if (format == 8) value.assign(reinterpret_cast<const char*>(data), count);
      XFree(data);
    }
    return value;
  }

  static std::string latin1_to_utf8(const std::string& latin1) {
    std::string utf8;
    for (unsigned char c : latin1) {
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else {
        utf8 += static_cast<char>(0xC0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return utf8;
  }

  x11::Connection owner_;
  Window window_ = 0;
  const Atom clipboard_;
  const Atom targets_;
  const Atom utf8_;
  const Atom text_target_;
  const Atom mime_utf8_;
  const Atom incr_;
  std::size_t chunk_ = 4096;

  std::mutex mutex_;
  std::condition_variable fetched_cv_;
  std::string text_;
  bool owning_ = false;
  bool fetched_ = true;
  Clock::time_point set_at_{};

  std::vector<Transfer> transfers_;  // serving thread only
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ClipboardFacility> make_clipboard_facility() {
  return std::make_unique<X11Clipboard>();
}

}  // namespace pemble
