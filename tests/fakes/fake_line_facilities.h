#pragma once

// Recording fakes of the desktop facilities under the LINE adapters. Every fake writes into one
// shared journal, so a test reads the adapter's calls across facilities in the order they happened:
// "activate LINE", "sleep 0.3", "move 200,184 0.3", "double_click", "click 500,560", "press down
// x5", "hotkey ctrl+v", "scroll -2000", "paste", "copy hello", "capture 0,0 800x600", "close Amy".

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/facilities.h"
#include "platform/window_record.h"
#include "vision/images.h"

namespace pemble::test {

using Journal = std::vector<std::string>;

inline std::string seconds_text(double seconds) {
  std::ostringstream text;
  text << seconds;
  return text.str();
}

class FakeInput final : public InputFacility {
 public:
  explicit FakeInput(Journal& journal) : journal_(journal) {}

  // Runs after an action is recorded, e.g. to open a window on a double-click or to fail.
  std::function<void(const std::string& action)> on_action;

  void move_to(int x, int y, double duration_seconds) override {
    record("move " + std::to_string(x) + "," + std::to_string(y) + " " +
           seconds_text(duration_seconds));
  }
  void double_click() override { record("double_click"); }
  void click(int x, int y) override {
    record("click " + std::to_string(x) + "," + std::to_string(y));
  }
  void press(const std::string& key, int presses) override {
    record("press " + key + (presses == 1 ? "" : " x" + std::to_string(presses)));
  }
  void hotkey(const std::vector<std::string>& keys) override {
    std::string joined;
    for (const auto& key : keys) joined += (joined.empty() ? "" : "+") + key;
    record("hotkey " + joined);
  }
  void scroll(int amount) override { record("scroll " + std::to_string(amount)); }

 private:
  void record(const std::string& action) {
    journal_.push_back(action);
    if (on_action) on_action(action);
  }
  Journal& journal_;
};

class FakeClipboard final : public ClipboardFacility {
 public:
  explicit FakeClipboard(Journal& journal, std::string text = {})
      : text(std::move(text)), journal_(journal) {}
  std::string paste() override {
    journal_.push_back("paste");
    return text;
  }
  void copy(const std::string& value) override {
    journal_.push_back("copy " + value);
    text = value;
    other.items.clear();
  }
  // The text as its one format, beside whatever else `other` holds (an image, say).
  ClipboardContents save() override {
    journal_.push_back("save");
    ClipboardContents contents = other;
    if (!text.empty())
      contents.items.insert(contents.items.begin(), {"UTF8_STRING", 0, "UTF8_STRING", 8, text});
    return contents;
  }
  void restore(const ClipboardContents& contents) override {
    std::string restored;
    other.items.clear();
    text.clear();
    for (const auto& item : contents.items) {
      if (item.format == "UTF8_STRING") {
        text = item.data;
      } else {
        other.items.push_back(item);
      }
      restored += " " + item.format;
    }
    journal_.push_back("restore" + restored);
  }
  std::string text;
  ClipboardContents other;

 private:
  Journal& journal_;
};

// LINE's windows as the window provider lists them, with the activator, closer, sleeper and screen
// capture of a desktop that holds them.
struct FakeDesktop {
  Journal journal;
  std::vector<WindowRecord> windows;
  std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>(journal);
  std::shared_ptr<FakeClipboard> clipboard =
      std::make_shared<FakeClipboard>(journal, "user's own text");
  bool activation_succeeds = true;
  bool closing_succeeds = true;
  std::function<void()> listing_fails;  // throws when set
  // What a capture writes: a PNG of the rectangle's size in this colour, unless it fails.
  Rgb capture_colour{10, 20, 30};
  std::function<void(const std::filesystem::path&)> capture_fails;
  // Sizes the captured image differently from the rectangle (the window's real pixels).
  std::function<std::pair<int, int>(int width, int height)> captured_size;
  // Draws on the captured image (of the rectangle at its screen position).
  std::function<void(Image& image, int left, int top)> paint;
  int listings = 0;

  std::vector<WindowRecord> list() {
    ++listings;
    if (listing_fails) listing_fails();
    return windows;
  }
  bool activate(const WindowRecord& window) {
    journal.push_back("activate " + window.name);
    return activation_succeeds;
  }
  bool close(const WindowRecord& window) {
    journal.push_back("close " + window.name);
    if (closing_succeeds) {
      std::erase_if(windows, [&](const WindowRecord& w) { return w.handle == window.handle; });
    }
    return closing_succeeds;
  }
  void sleep(double seconds) { journal.push_back("sleep " + seconds_text(seconds)); }
  void capture(int left, int top, int width, int height, const std::filesystem::path& path) {
    journal.push_back("capture " + std::to_string(left) + "," + std::to_string(top) + " " +
                      std::to_string(width) + "x" + std::to_string(height));
    if (capture_fails) capture_fails(path);
    const auto [w, h] = captured_size ? captured_size(width, height) : std::pair{width, height};
    Image image = Image::filled(w, h, capture_colour);
    if (paint) paint(image, left, top);
    image.write_png(path);
  }

  WindowRecord& add(std::int64_t handle, const std::string& name, int x, int y, int width,
                    int height) {
    windows.push_back(WindowRecord{handle, name, x, y, width, height});
    return windows.back();
  }

  // The journal from the first entry that equals `first` on.
  Journal from(const std::string& first) const {
    for (std::size_t i = 0; i < journal.size(); ++i) {
      if (journal[i] == first)
        return Journal(journal.begin() + static_cast<std::ptrdiff_t>(i), journal.end());
    }
    return {};
  }
};

}  // namespace pemble::test
