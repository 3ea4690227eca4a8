#pragma once

// A small native window toolkit over the Win32 API (user32, gdi32, comctl32, shell32), for the
// control panel of the Windows build: one top-level window of labels, buttons and a titled frame
// placed by the caller, a tray icon with a menu, and the default browser. Coordinates and sizes are
// logical pixels (96 DPI); the window scales them, and its fonts, to its monitor's DPI and lays
// itself out again when the DPI changes. Built on Windows only (win32/native_window.cpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pemble {

// A typeface size in points, scaled to the monitor's DPI.
struct NativeFont {
  std::string face = "Segoe UI";
  int points = 10;
  bool bold = false;
};

struct NativeColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

struct NativeRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A PNG image with its alpha channel, read once: the window and tray icons and drawn pictures.
class NativeImage {
 public:
  // Throws std::runtime_error when the file cannot be read as an image.
  explicit NativeImage(const std::filesystem::path& png);
  ~NativeImage();
  NativeImage(const NativeImage&) = delete;
  NativeImage& operator=(const NativeImage&) = delete;

  struct Data;
  const Data& data() const { return *data_; }

 private:
  std::unique_ptr<Data> data_;
};

struct NativeLabelStyle {
  NativeFont font{};
  std::optional<NativeColour> text{};
  // Absent: the window's own background.
  std::optional<NativeColour> background{};
  // Between the label's edge and its text.
  int padding_x = 0;
  int padding_y = 0;
  // Where the text wraps, measured from its left edge; 0: the width less the padding.
  int wrap_width = 0;
  bool align_right = false;
};

struct NativeWindowOptions {
  // The window class (for finding the window from outside) and its title, UTF-8.
  std::string class_name;
  std::string title;
  // The client area's size at 96 DPI; also its smallest size.
  int width = 0;
  int height = 0;
  std::shared_ptr<const NativeImage> icon{};
  // The title bar's close button; the window stays when this is set (it hides it itself, say).
  std::function<void()> on_close{};
  // Another start of the program asks this window to come forward (show_running_window).
  std::function<void()> on_show_request{};
  // The user signs out or Windows shuts down: the program ends after this returns.
  std::function<void()> on_session_end{};
  // Places the controls again: called after a DPI change, when fonts and sizes changed.
  std::function<void()> on_layout{};
  // A callback that throws: its error goes here (never through the system's message dispatch).
  std::function<void(const std::string& message)> on_error{};
};

// One top-level window and the event loop of the thread that made it (the GUI thread). Every member
// but post() is for the GUI thread only.
class NativeWindow {
 public:
  using Control = int;

  explicit NativeWindow(NativeWindowOptions options);
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  // Controls, hidden and unplaced until placed and shown. Their text is their window text (UTF-8).
  Control add_label(const std::string& text, const NativeLabelStyle& style);
  Control add_button(const std::string& text, const NativeFont& font, std::function<void()> on_click);
  // A titled frame, drawn behind the controls placed inside it.
  Control add_frame(const std::string& title, const NativeFont& font);
  // The image drawn at the control's size.
  Control add_picture(std::shared_ptr<const NativeImage> image);

  void set_text(Control control, const std::string& text);
  std::string text(Control control) const;
  void set_visible(Control control, bool visible);
  bool visible(Control control) const;
  void place(Control control, NativeRect where);
  // The height the label's text takes at the width (wrapped at its wrap width), padding included.
  int text_height(Control control, int width) const;
  // The height of one line of the font (the tallest of its characters).
  int line_height(const NativeFont& font) const;
  // The client area's height (at least the height it was made with).
  void set_content_height(int height);

  void show();
  void hide();
  bool shown() const;
  // Shown, restored when minimised, above the other windows and with the keyboard focus.
  void bring_to_front();

  // Runs `tick` every `milliseconds` on the GUI thread until stop_timer().
  void start_timer(int milliseconds, std::function<void()> tick);
  void stop_timer();
  // Safe from any thread: runs the work on the GUI thread at its next pass through the event loop.
  void post(std::function<void()> work);
  // Runs the event loop until end_loop(); then destroys the window.
  void run_loop();
  void end_loop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

struct NativeTrayItem {
  std::string text;
  std::function<void()> action;
  bool enabled = true;
  // A line between items rather than an item.
  bool separator = false;
};

// A notification-area icon with a menu, run on its own thread with a hidden window (class
// NATIVE_TRAY_CLASS) for its callbacks. A click on the icon runs the first item; a right-click
// opens the menu; the icon comes back when the taskbar starts again. The actions run on the tray's
// thread: hand them to the GUI thread.
class NativeTray {
 public:
  static constexpr const char* NATIVE_TRAY_CLASS = "PembleTrayWindow";
  // The message the icon sends its window (lParam: the mouse message) and the menu commands' first
  // identifier (the items' index is added to it).
  static constexpr unsigned CALLBACK_MESSAGE = 0x8000 + 1;  // WM_APP + 1
  static constexpr unsigned FIRST_COMMAND = 100;

  // Adds the icon; nullptr when the system has no notification area.
  static std::unique_ptr<NativeTray> start(std::shared_ptr<const NativeImage> icon,
                                           const std::string& tooltip,
                                           std::vector<NativeTrayItem> items);
  ~NativeTray();
  NativeTray(const NativeTray&) = delete;
  NativeTray& operator=(const NativeTray&) = delete;

  // Changes an item's text and whether it can be chosen, for the next time the menu opens.
  void set_item(std::size_t index, const std::string& text, bool enabled);
  // Removes the icon and ends the tray's thread; returns without waiting for it.
  void stop();

  struct Impl;
  explicit NativeTray(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

// Asks the running window of this class (another process's) to come forward through its
// on_show_request, letting it take the foreground; false when there is none.
bool show_running_window(const std::string& class_name);

// Opens the URL with the program the system has registered for its scheme (the default browser);
// true when the system reported success.
bool open_in_default_browser(const std::string& url);

}  // namespace pemble
