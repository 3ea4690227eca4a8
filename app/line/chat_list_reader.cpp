#include "line/chat_list_reader.h"

#include <stdexcept>

namespace pemble {

// The chat-list reading (row grouping, badge test, Tesseract engine) is wired in here once it is part of
// the build; until then a scan fails with a clear message instead of reading nothing.
ChatListReader default_chat_list_reader() {
  ChatListReader reader;
  reader.create_engine = []() -> ChatListReader::Engine {
    throw std::runtime_error("text recognition is not available in this build");
  };
  reader.contacts_from_ocr = [](const std::vector<ChatListReader::Line>&, int,
                                const ChatListReader::HasBadge&) -> std::vector<UnreadContact> {
    throw std::runtime_error("chat-list reading is not available in this build");
  };
  reader.has_green_badge = [](const std::filesystem::path&, int) -> bool {
    throw std::runtime_error("chat-list reading is not available in this build");
  };
  return reader;
}

}  // namespace pemble
