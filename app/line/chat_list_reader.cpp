#include "line/chat_list_reader.h"

#include <memory>

#include "line/chat_list.h"
#include "line/ocr.h"

namespace pemble {

ChatListReader default_chat_list_reader(ExpectedNames expected_names) {
  ChatListReader reader;
  // The engine loads its models only when a scan first finds a badge: scans without unread rows
  // never run recognition.
  reader.create_engine = [expected_names]() -> ChatListReader::Engine {
    auto engine = std::make_shared<TesseractOcrEngine>();
    return [engine, expected_names](const std::filesystem::path& image) {
      engine->set_expected_names(expected_names ? expected_names() : std::vector<std::string>{});
      return recognize_unread_rows(*engine, image);
    };
  };
  reader.contacts_from_ocr = [](const std::vector<ChatListReader::Line>& lines, int image_height,
                                const ChatListReader::HasBadge& has_badge) {
    return contacts_from_ocr(lines, image_height, has_badge);
  };
  reader.has_green_badge = [](const std::filesystem::path& image, int row) {
    return has_green_badge(image, row);
  };
  return reader;
}

}  // namespace pemble
