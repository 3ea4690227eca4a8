// The clipboard over X11. X has no clipboard store: the data lives with the program that owns the
// CLIPBOARD selection and is handed to each program that asks for it. So this facility owns the
// selection from a thread of its own, answers TARGETS and every target it holds (incrementally for
// large data), and serves its own contents to itself without asking the server. Saving asks the
// current owner for every target it offers, so that whatever the user had copied (text, an image,
// files) can be served again after a send.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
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

// Targets that are requests about the selection, not data in it.
constexpr const char* META_TARGETS[] = {"TARGETS",      "MULTIPLE",         "TIMESTAMP",
                                        "DELETE",       "INSERT_SELECTION", "INSERT_PROPERTY",
                                        "SAVE_TARGETS", "_NET_WM_NAME"};

// Bytes per item of a property of the given format as Xlib hands it over (format 32 comes as
// longs).
std::size_t item_size(int format) {
  if (format == 16) return sizeof(short);
  if (format == 32) return sizeof(long);
  return 1;
}

// One target that this facility serves while it owns the selection.
struct Served {
  Atom target = None;
  Atom type = None;
  int format = 8;
  std::string data;
};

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
      if (owning_) {
        for (const Served& item : served_) {
          if (item.target == utf8_) return item.data;
        }
        return {};
      }
    }
    Reader reader;
    if (!reader.owned()) return {};
    // Only a UTF-8 text answer is text: an owner that answers any target with its image is not
    // pasted as text.
    const auto item = reader.fetch(reader.atom("UTF8_STRING"));
    if (!item || item->type != "UTF8_STRING" || item->format != 8) return {};
    return item->data;
  }

  void copy(const std::string& text) override {
    std::vector<Served> items;
    for (const Atom target : {utf8_, text_target_, mime_utf8_})
      items.push_back(Served{target, target == mime_utf8_ ? mime_utf8_ : utf8_, 8, text});
    take_over(std::move(items));
  }

  ClipboardContents save() override {
    ClipboardContents contents;
    {
      std::lock_guard lock(mutex_);
      if (owning_) {
        for (const Served& item : served_) {
          contents.items.push_back({atom_name(owner_, item.target), 0, atom_name(owner_, item.type),
                                    item.format, item.data});
        }
        return contents;
      }
    }
    Reader reader;
    if (!reader.owned()) return contents;
    const auto offered = reader.fetch(reader.atom("TARGETS"));
    if (!offered || offered->format != 32) return contents;
    const auto* atoms = reinterpret_cast<const long*>(offered->data.data());
    const std::size_t count = offered->data.size() / sizeof(long);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = atom_name(reader, static_cast<Atom>(atoms[i]));
      if (name.empty() || std::find(std::begin(META_TARGETS), std::end(META_TARGETS), name) !=
                              std::end(META_TARGETS)) {
        continue;
      }
      if (auto item = reader.fetch(static_cast<Atom>(atoms[i]))) {
        contents.items.push_back({name, 0, item->type, item->format, std::move(item->data)});
      }
    }
    return contents;
  }

  void restore(const ClipboardContents& contents) override {
    if (contents.items.empty()) {
      // Nothing was on the clipboard: leave nothing there.
      std::unique_lock lock(mutex_);
      wait_for_fetch(lock);
      if (owning_) {
        XSetSelectionOwner(owner_, clipboard_, None, CurrentTime);
        XFlush(owner_);
        owning_ = false;
      }
      return;
    }
    std::vector<Served> items;
    for (const ClipboardContents::Item& item : contents.items) {
      items.push_back(
          Served{owner_.atom(item.format.c_str()),
                 owner_.atom(item.type.empty() ? item.format.c_str() : item.type.c_str()),
                 item.bits, item.data});
    }
    take_over(std::move(items));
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

  // A fetched target's answer.
  struct Fetched {
    std::string type;
    int format = 8;
    std::string data;
  };

  // Asks the current owner for targets on a connection and window of its own.
  class Reader {
   public:
    Reader()
        : clipboard_(connection_.atom("CLIPBOARD")),
          incoming_(connection_.atom("PEMBLE_CLIPBOARD")),
          incr_(connection_.atom("INCR")) {
      if (XGetSelectionOwner(connection_, clipboard_) == None) return;
      window_ = XCreateSimpleWindow(connection_, connection_.root(), -10, -10, 1, 1, 0, 0, 0);
      XSelectInput(connection_, window_, PropertyChangeMask);
    }
    ~Reader() {
      if (window_ != 0) XDestroyWindow(connection_, window_);
      XFlush(connection_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool owned() const { return window_ != 0; }
    Atom atom(const char* name) const { return connection_.atom(name); }
    operator Display*() const { return connection_; }

    // The owner's answer for one target, or nothing when it refused or did not answer.
    std::optional<Fetched> fetch(Atom target) {
      XConvertSelection(connection_, clipboard_, target, incoming_, window_, CurrentTime);
      XFlush(connection_);
      XEvent notify{};
      if (!wait_for(SelectionNotify, notify) || notify.xselection.property == None) return {};
      Atom type = None;
      int format = 8;
      std::string data = take_property(type, format);
      if (type == incr_) {
        data.clear();
        while (true) {
          XEvent change{};
          if (!wait_for(PropertyNotify, change)) return {};
          if (change.xproperty.atom != incoming_ || change.xproperty.state != PropertyNewValue)
            continue;
          const std::string piece = take_property(type, format);
          // An event for a property already taken (the announcement itself) finds none; an empty
          // piece of the data's type ends the transfer.
          if (type == None) continue;
          if (piece.empty()) break;
          data += piece;
        }
      }
      if (type == None) return {};
      return Fetched{atom_name(connection_, type), format, std::move(data)};
    }

   private:
    bool wait_for(int type, XEvent& event) {
      const auto deadline = Clock::now() + READ_TIMEOUT;
      while (true) {
        if (XCheckTypedWindowEvent(connection_, window_, type, &event)) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) return false;
        x11::wait_readable(connection_, std::min<std::chrono::milliseconds>(left, 50ms));
      }
    }

    std::string take_property(Atom& type, int& format) {
      unsigned long count = 0;
      unsigned long remaining = 0;
      unsigned char* data = nullptr;
      type = None;
      format = 8;
      std::string value;
      if (XGetWindowProperty(connection_, window_, incoming_, 0, 1 << 24, True, AnyPropertyType,
                             &type, &format, &count, &remaining, &data) == Success &&
          data != nullptr) {
        value.assign(reinterpret_cast<const char*>(data), count * item_size(format));
        XFree(data);
      }
      return value;
    }

    x11::Connection connection_;
    Atom clipboard_;
    Atom incoming_;
    Atom incr_;
    Window window_ = 0;
  };

  static std::string atom_name(Display* display, Atom atom) {
    if (atom == None) return {};
    char* name = XGetAtomName(display, atom);
    if (name == nullptr) return {};
    std::string text = name;
    XFree(name);
    return text;
  }

  // Waits (a bounded time) until what this facility put on the clipboard last was fetched once.
  void wait_for_fetch(std::unique_lock<std::mutex>& lock) {
    if (owning_ && !fetched_) {
      fetched_cv_.wait_until(lock, set_at_ + FETCH_WAIT,
                             [this] { return fetched_ || !owning_ || stop_; });
    }
  }

  void take_over(std::vector<Served> items) {
    std::unique_lock lock(mutex_);
    wait_for_fetch(lock);
    served_ = std::move(items);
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

    std::optional<Served> wanted;
    std::vector<Atom> offered = {targets_};
    bool owning = false;
    {
      std::lock_guard lock(mutex_);
      owning = owning_;
      for (const Served& item : served_) {
        offered.push_back(item.target);
        if (item.target == request.target) wanted = item;
      }
    }
    if (owning && request.selection == clipboard_) {
      if (request.target == targets_) {
        XChangeProperty(owner_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered.data()),
                        static_cast<int>(offered.size()));
        reply.xselection.property = property;
      } else if (wanted) {
        const std::size_t size = item_size(wanted->format);
        if (wanted->format == 8 && wanted->data.size() > chunk_) {
          // Too large for one request: announce an incremental transfer and send it piece by piece
          // as the requestor deletes each piece.
          XSelectInput(owner_, request.requestor, PropertyChangeMask);
          const long total = static_cast<long>(wanted->data.size());
          XChangeProperty(owner_, request.requestor, property, incr_, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&total), 1);
          transfers_.push_back(Transfer{request.requestor, property, wanted->type,
                                        std::move(wanted->data), 0,
                                        Clock::now() + TRANSFER_TIMEOUT});
        } else {
          XChangeProperty(owner_, request.requestor, property, wanted->type, wanted->format,
                          PropModeReplace,
                          reinterpret_cast<const unsigned char*>(wanted->data.data()),
                          static_cast<int>(wanted->data.size() / size));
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
  std::vector<Served> served_;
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
