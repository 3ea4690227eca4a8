#include "line/adapter_files.h"

#include <allheaders.h>

#include <memory>
#include <stdexcept>
#include <system_error>

#include "line/chat_list.h"

namespace pemble {

namespace {

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
struct BoxDeleter {
  void operator()(BOX* box) const { boxDestroy(&box); }
};
using Pix = std::unique_ptr<PIX, PixDeleter>;

Pix read_png(const std::filesystem::path& path) {
  Pix pix(pixRead(path.string().c_str()));
  if (!pix) throw std::runtime_error("cannot read the image " + path.string());
  return pix;
}

Pix to_rgb(const Pix& pix) {
  Pix rgb(pixConvertTo32(pix.get()));
  if (!rgb) throw std::runtime_error("cannot convert the image to RGB");
  pixSetSpp(rgb.get(), 3);
  return rgb;
}

void write_png(const std::filesystem::path& path, const Pix& pix) {
  if (pixWrite(path.string().c_str(), pix.get(), IFF_PNG) != 0) {
    throw std::runtime_error("cannot write the image " + path.string());
  }
}

}  // namespace

AdapterFiles::AdapterFiles(const std::filesystem::path& cache_dir, bool retain_chat_capture)
    : retain_chat_capture_(retain_chat_capture),
      contact_list_path_(cache_dir / "line-contacts.png"),
      chat_path_(cache_dir / "line-chat.png"),
      chat_next_path_(cache_dir / "line-chat.next.png") {
  std::filesystem::create_directories(cache_dir);
  std::filesystem::remove(chat_next_path_);
  if (!retain_chat_capture_) std::filesystem::remove(chat_path_);
}

std::string AdapterFiles::capture_chat(const std::function<void(const std::filesystem::path&)>& capture) const {
  try {
    capture(chat_next_path_);
    std::filesystem::rename(chat_next_path_, chat_path_);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(chat_next_path_, ignored);
    throw;
  }
  return chat_path_.string();
}

std::string AdapterFiles::discard_chat_capture(const std::string& path) const {
  if (std::filesystem::path(path).lexically_normal() != chat_path_.lexically_normal()) return "ignored";
  if (retain_chat_capture_) return "retained";
  std::filesystem::remove(chat_path_);
  return "discarded";
}

int cut_chat_list_image(const std::filesystem::path& screenshot, ChatListCut cut) {
  Pix pix = read_png(screenshot);
  const int width = pixGetWidth(pix.get());
  const int height = pixGetHeight(pix.get());
  if (cut == ChatListCut::checked_rgb && (width <= CHAT_LIST_LEFT_OFFSET || height <= CONTACT_TOP_OFFSET)) {
    throw std::runtime_error("LINE main window is too small to scan: " + std::to_string(width) + "x" +
                             std::to_string(height));
  }
  std::unique_ptr<BOX, BoxDeleter> box(boxCreate(CHAT_LIST_LEFT_OFFSET, CONTACT_TOP_OFFSET,
                                                 width - CHAT_LIST_LEFT_OFFSET, height - CONTACT_TOP_OFFSET));
  Pix list(box ? pixClipRectangle(pix.get(), box.get(), nullptr) : nullptr);
  if (!list) {
    throw std::runtime_error("cannot cut the chat list out of a " + std::to_string(width) + "x" +
                             std::to_string(height) + " screenshot");
  }
  if (cut == ChatListCut::checked_rgb) list = to_rgb(list);
  write_png(screenshot, list);
  return pixGetHeight(list.get());
}

void convert_png_to_rgb(const std::filesystem::path& path) { write_png(path, to_rgb(read_png(path))); }

}  // namespace pemble
