#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace pemble {

// Grabs a screen rectangle (left, top, width, height) into an 8-bit RGB PNG file.
using ScreenCapturer =
    std::function<void(int left, int top, int width, int height, const std::filesystem::path&)>;

// The image files that a LINE adapter keeps in its cache directory.
class AdapterFiles {
 public:
  // Creates the directory, deletes a half-written chat screenshot, and deletes the last chat
  // screenshot unless it is to be retained.
  AdapterFiles(const std::filesystem::path& cache_dir, bool retain_chat_capture);

  const std::filesystem::path& contact_list_path() const { return contact_list_path_; }
  const std::filesystem::path& chat_path() const { return chat_path_; }
  const std::filesystem::path& chat_next_path() const { return chat_next_path_; }
  // A screenshot taken to check a row or an opened chat before anything is clicked or sent.
  const std::filesystem::path& check_path() const { return check_path_; }

  // Writes a chat screenshot beside the last one and moves it over that in one step, so that a
  // failed capture leaves the earlier screenshot as it was and nothing half-written behind.
  std::string capture_chat(const std::function<void(const std::filesystem::path&)>& capture) const;

  // Done with the chat screenshot: "retained" when retaining, else deletes it and answers
  // "discarded"; "ignored" for any other file.
  std::string release_chat_capture(const std::string& path) const;

 private:
  bool retain_chat_capture_;
  std::filesystem::path contact_list_path_;
  std::filesystem::path chat_path_;
  std::filesystem::path chat_next_path_;
  std::filesystem::path check_path_;
};

enum class ChatListCut {
  // The screenshot's size is checked first ("LINE main window is too small to scan: WxH") and the
  // cut
  // is stored as 8-bit RGB (the Windows adapter).
  checked_rgb,
  // The captured pixel format is kept and a too small screenshot fails in the image library
  // (macOS).
  as_captured,
};

// The chat-list image as stored, and the display scale it was cut at.
struct ChatListImage {
  int height = 0;  // in logical pixels
  double scale = 1.0;
};

// Cuts the chat-list image out of the main window's screenshot at LINE's display scale and stores
// it over the same file at 100 %: the scale is the window's own (`window_scale`, absent where the
// window tells none) checked against the one measured on the screenshot (display_scale, which
// throws DisplayScaleError when it cannot be told), the screenshot shrunk to 100 % by it, then
// everything right of the left 62 and below the top 112 logical pixels kept.
ChatListImage cut_chat_list_image(const std::filesystem::path& screenshot, ChatListCut cut,
                                  std::optional<double> window_scale);

// Rewrites a screenshot taken at the display scale as its image at 100 % (nothing to do at 100 %).
void shrink_png_to_logical(const std::filesystem::path& path, double scale);

// Rewrites a PNG file as 8-bit RGB.
void convert_png_to_rgb(const std::filesystem::path& path);

}  // namespace pemble
