#include "line/chat_list_reader.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "line/chat_list.h"
#include "vision/images.h"
#include "vision/ocr.h"

namespace pemble {

namespace {

// The one recognition engine of a reader, shared by the scan and the single reads of a row or a
// header, so that its models are loaded once. Used from the monitor's thread only.
struct SharedEngine {
  ExpectedNames expected_names;
  std::shared_ptr<TesseractOcrEngine> engine;

  // A new engine, as the scan asks for one (again after a recovery).
  std::shared_ptr<TesseractOcrEngine> renew() {
    engine = std::make_shared<TesseractOcrEngine>();
    return engine;
  }
  TesseractOcrEngine& ready() {
    if (!engine) renew();
    engine->set_expected_names(expected_names ? expected_names() : std::vector<std::string>{});
    return *engine;
  }
};

// The last chat-list image file that the badge test decoded. The scan asks for one row at a time, and
// decoding the PNG again for each row cost more than the test; the file's bytes (cheap to read and
// compare) tell whether it is still the same image, whatever its time stamps say.
class DecodedChatList {
 public:
  bool has_green_badge(const std::filesystem::path& path, int row) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened fails as the image library reports it.
    if (!in) return pemble::has_green_badge(Image::read_png(path), row);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::lock_guard lock(mutex_);
    if (image_.empty() || bytes != bytes_) {
      image_ = Image::read_png_data(bytes);
      bytes_ = std::move(bytes);
    }
    return pemble::has_green_badge(image_, row);
  }

 private:
  std::mutex mutex_;
  std::string bytes_;
  Image image_;
};

}  // namespace

ChatListReader default_chat_list_reader(ExpectedNames expected_names) {
  auto shared = std::make_shared<SharedEngine>();
  shared->expected_names = std::move(expected_names);
  ChatListReader reader;
  // The engine loads its models only when a scan first finds a badge: scans without unread rows
  // never run recognition.
  reader.create_engine = [shared]() -> ChatListReader::Engine {
    auto engine = shared->renew();
    return [shared, engine](const std::filesystem::path& image) {
      engine->set_expected_names(shared->expected_names ? shared->expected_names()
                                                        : std::vector<std::string>{});
      return recognize_unread_rows(*engine, image);
    };
  };
  reader.contacts_from_ocr = [](const std::vector<ChatListReader::Line>& lines, int image_height,
                                const ChatListReader::HasBadge& has_badge) {
    return contacts_from_ocr(lines, image_height, has_badge);
  };
  reader.has_green_badge = [decoded = std::make_shared<DecodedChatList>()](
                               const std::filesystem::path& image, int row) {
    return decoded->has_green_badge(image, row);
  };
  reader.read_row_name = [shared](const std::filesystem::path& row_image) {
    return read_row_name(shared->ready(), Image::read_png(row_image));
  };
  reader.read_all_rows = [shared](const std::filesystem::path& image) {
    return read_all_rows(shared->ready(), Image::read_png(image));
  };
  reader.read_header_texts = [shared](const std::filesystem::path& capture) {
    return read_header_texts(shared->ready(), Image::read_png(capture));
  };
  return reader;
}

}  // namespace pemble
