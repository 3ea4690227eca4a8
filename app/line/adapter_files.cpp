#include "line/adapter_files.h"

#include <stdexcept>
#include <system_error>

#include "line/chat_list.h"
#include "platform/system.h"
#include "support/text.h"
#include "vision/images.h"

namespace pemble {

AdapterFiles::AdapterFiles(const std::filesystem::path& cache_dir, bool retain_chat_capture)
    : retain_chat_capture_(retain_chat_capture),
      contact_list_path_(cache_dir / "line-contacts.png"),
      chat_path_(cache_dir / "line-chat.png"),
      chat_next_path_(cache_dir / "line-chat.next.png"),
      check_path_(cache_dir / "line-check.png") {
  // Chat screenshots live here: readable by their owner only.
  create_private_directories(cache_dir);
  restrict_to_owner(cache_dir);
  std::filesystem::remove(chat_next_path_);
  if (!retain_chat_capture_) std::filesystem::remove(chat_path_);
}

std::string AdapterFiles::capture_chat(
    const std::function<void(const std::filesystem::path&)>& capture) const {
  try {
    capture(chat_next_path_);
    std::filesystem::rename(chat_next_path_, chat_path_);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(chat_next_path_, ignored);
    throw;
  }
  return path_utf8(chat_path_);
}

std::string AdapterFiles::release_chat_capture(const std::string& path) const {
  if (utf8_path(path).lexically_normal() != chat_path_.lexically_normal())
    return "ignored";
  if (retain_chat_capture_) return "retained";
  std::filesystem::remove(chat_path_);
  return "discarded";
}

ChatListImage cut_chat_list_image(const std::filesystem::path& screenshot, ChatListCut cut,
                                  std::optional<double> window_scale) {
  const Image image = Image::read_png(screenshot);
  const int width = image.width();
  const int height = image.height();
  const auto too_small = [&] {
    return std::runtime_error("LINE main window is too small to scan: " + std::to_string(width) +
                              "x" + std::to_string(height));
  };
  if (cut == ChatListCut::checked_rgb &&
      (width <= CHAT_LIST_LEFT_OFFSET || height <= CONTACT_TOP_OFFSET)) {
    throw too_small();
  }
  const double scale = display_scale(window_scale, measure_display_scale(image));
  Image shrunk;
  if (!is_logical_scale(scale)) shrunk = at_logical_pixels(image, scale);
  const Image& logical = shrunk.empty() ? image : shrunk;
  if (cut == ChatListCut::checked_rgb &&
      (logical.width() <= CHAT_LIST_LEFT_OFFSET || logical.height() <= CONTACT_TOP_OFFSET)) {
    throw too_small();
  }
  Image list =
      logical.crop({CHAT_LIST_LEFT_OFFSET, CONTACT_TOP_OFFSET, logical.width(), logical.height()});
  if (cut == ChatListCut::checked_rgb) list = list.to_rgb();
  list.write_png(screenshot);
  return {list.height(), scale};
}

void shrink_png_to_logical(const std::filesystem::path& path, double scale) {
  if (is_logical_scale(scale)) return;
  at_logical_pixels(Image::read_png(path), scale).write_png(path);
}

void convert_png_to_rgb(const std::filesystem::path& path) {
  Image::read_png(path).to_rgb().write_png(path);
}

}  // namespace pemble
