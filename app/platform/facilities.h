#pragma once

// What the LINE adapters need of the desktop: window listing, activation and closing, pointer and
// keyboard synthesis, clipboard text and screen capture. One implementation per platform is chosen
// by the build (Win32 on Windows, X11 with EWMH on Linux, where LINE runs under Wine, and Quartz
// events, pbcopy/pbpaste and screencapture on macOS, where window listing is refused in words).
// This header stays free of platform and project headers so that the Win32 files also build on
// their own with mingw-w64.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/window_record.h"

namespace pemble {

// A desktop facility failed: the display cannot be reached, input was refused, the clipboard or the
// screen could not be read or written.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// There is no display to work on at all (no X server named by DISPLAY, or none that answers): no
// window can be found, whatever runs.
class NoDisplayError : public PlatformError {
 public:
  using PlatformError::PlatformError;
};

// ---- Window control
// -------------------------------------------------------------------------------

// SW_RESTORE (9), WM_CLOSE (16) and PROCESS_QUERY_LIMITED_INFORMATION (0x1000) are the Win32 SDK's
// own names; the Win32 window control uses them from <windows.h>.
inline constexpr int MESSAGE_INPUT_BOTTOM_OFFSET = 90;

// Declares the process DPI-aware (per monitor) so that window rectangles, pointer positions and
// screenshots share one pixel grid. Never fails; nothing to do outside Windows.
void enable_dpi_awareness();

// Every titled top-level window with a positive size whose program is "line.exe" (any letter case),
// in the platform's listing order, titles with surrounding white space stripped. Windows: visible
// windows of processes whose image file is line.exe. X11: the window manager's client list
// (minimised windows included), the WM_CLASS naming the program. Throws PlatformError when the
// desktop cannot be reached at all.
std::vector<WindowRecord> enumerate_line_windows();

// Brings the window forward; true when it became the foreground (active) window. Never throws.
bool activate_window(const WindowRecord& window);

// Asks the window to close (WM_CLOSE; on X11 through the window manager); true when the request was
// delivered. Does not wait for the window to go away. Never throws.
bool close_window(const WindowRecord& window);

// Where a chat window's message input is clicked: the horizontal centre, 90 logical pixels above
// the bottom edge (90 times the window's display scale on screen).
ScreenPoint message_input_point(const WindowRecord& window, double scale = 1.0);

// The display scale the system draws the window at: Windows' GetDpiForWindow / 96 (1.5 at 150 %).
// Nothing where the system cannot tell (X11, where Wine scales LINE on its own, and macOS, where
// window records and screenshots are in points already), or on Windows before 10's 1607 update.
// Never throws.
std::optional<double> window_display_scale(const WindowRecord& window);

// ---- Input, clipboard, capture
// --------------------------------------------------------------------

// Pointer and keyboard synthesis in screen pixels. Key names: "ctrl", "command", "shift", "alt",
// "a".."z", "0".."9", "home", "end", "down", "up", "backspace", "enter", "tab", "escape".
// Failures (unknown key name, input refused) throw.
class InputFacility {
 public:
  virtual ~InputFacility() = default;
  // Called before every single event the facility injects: each step of a glide, each press of a
  // key or button, each notch of the wheel. An exception from it ends the injection there, once
  // every key and button already held down has been let up again, and is passed on. The platforms'
  // own facilities call it; empty for none.
  void set_before_each_event(std::function<void()> hook) { before_each_event_ = std::move(hook); }
  // Glides the pointer to the point over the given time (at once for 0).
  virtual void move_to(int x, int y, double duration_seconds) = 0;
  // Double-clicks the left button where the pointer is.
  virtual void double_click() = 0;
  // Moves the pointer to the point and clicks the left button once.
  virtual void click(int x, int y) = 0;
  virtual void press(const std::string& key, int presses = 1) = 0;
  // Holds the keys in order and releases them in reverse order.
  virtual void hotkey(const std::vector<std::string>& keys) = 0;
  // Turns the wheel at the pointer; the amount is in Windows wheel units (120 per notch), negative
  // amounts scroll down.
  virtual void scroll(int amount) = 0;

 protected:
  void before_event() const {
    if (before_each_event_) before_each_event_();
  }

 private:
  std::function<void()> before_each_event_;
};

// Everything the clipboard held, format by format, to be put back later.
struct ClipboardContents {
  struct Item {
    // X11: the target's name ("UTF8_STRING", "image/png"); Windows: a registered format's name,
    // empty for a standard format.
    std::string format;
    std::uint32_t id = 0;  // Windows: the format's number
    std::string type;      // X11: the type the owner answered with
    int bits = 8;          // X11: the property's format (8, 16 or 32)
    std::string data;      // the bytes as handed over
    bool operator==(const Item&) const = default;
  };
  std::vector<Item> items;
  bool operator==(const ClipboardContents&) const = default;
};

// The clipboard.
class ClipboardFacility {
 public:
  virtual ~ClipboardFacility() = default;
  // The current text (UTF8_STRING on X11, CF_UNICODETEXT on Windows), or the empty text when the
  // clipboard holds none: other contents, an image say, are never taken for text.
  virtual std::string paste() = 0;
  // Replaces the clipboard's content with the text.
  virtual void copy(const std::string& text) = 0;
  // Every format the clipboard offers now, with its data (X11: every target; Windows: every format
  // held in global memory). Formats that cannot be read are left out.
  virtual ClipboardContents save() = 0;
  // Puts saved contents back; saved empty contents leave the clipboard empty.
  virtual void restore(const ClipboardContents& contents) = 0;
};

// The platform's facilities, made on first use by the adapters.
std::unique_ptr<InputFacility> make_input_facility();
std::unique_ptr<ClipboardFacility> make_clipboard_facility();

// Seconds since the last input event of any kind on the desktop, the program's own synthetic
// events included (X11: the screen-saver extension; Windows: GetLastInputInfo; macOS: the HID
// system's event source); nullopt when the platform cannot tell. Never throws. UserActivity
// (platform/user_activity.h) tells the user's input from the program's.
std::optional<double> system_idle_seconds();

// Seconds since the last input event that was not one of the program's own injected ones, told
// event by event: X11 records every device event (the RECORD extension) and holds it against the
// events the program's input facility sent; Windows watches through low-level keyboard and mouse
// hooks, where the program's own SendInput events carry its mark and every other injected or
// hardware event is the user's. Input of another program counts as the user's. Before any such
// event, the desktop's idle time when watching began. The first call starts watching; nullopt where
// the platform has no such watch or it could not start (macOS, an X server without RECORD). Never
// throws.
std::optional<double> user_input_idle_seconds();

// Grabs the screen rectangle and writes it as a PNG of 8-bit RGB pixels. Parts of the rectangle off
// the screen come out black. Throws on failure.
void capture_screen_rect(int left, int top, int width, int height,
                         const std::filesystem::path& png_path);

// Captures the window's own pixels at its rectangle, also where other windows cover it, as
// capture_screen_rect writes them: X11 from the image the Composite extension keeps of the window;
// Windows through PrintWindow when another window is in front; the screen's rectangle where neither
// serves (no handle, no Composite extension, a minimised window). Throws on failure.
void capture_window(const WindowRecord& window, const std::filesystem::path& png_path);

}  // namespace pemble
