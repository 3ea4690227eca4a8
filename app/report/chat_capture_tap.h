#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/line_adapter.h"

namespace pemble {

// The chat screenshot of an exchange whose reply went out, held in memory only.
struct SentChatCapture {
  std::string target_name;
  std::string png;  // the file's bytes; empty when the capture could not be read
};

// A LineAdapter that passes every call to the real one and keeps, in memory, the bytes of the chat
// screenshot that a sent reply answered, so that the indicator pass can read it after the file has
// been disposed of as the diagnostics setting says. Nothing is written anywhere.
class ChatCaptureTap final : public LineAdapter {
 public:
  explicit ChatCaptureTap(std::shared_ptr<LineAdapter> inner);

  bool main_window_exists() override;
  std::vector<UnreadContact> unread_contacts() override;
  std::vector<UnreadContact> chat_rows() override;
  bool prepare_next_chat() override;
  bool open_chat(const UnreadContact& contact) override;
  std::string capture_visible_chat(const std::string& target_name) override;
  std::string release_chat_capture(const std::string& path) override;
  bool send_message(const std::string& target_name, const std::string& text) override;
  bool close_chat(const std::string& target_name) override;
  bool close_other_chat_windows() override;

  // The capture behind the latest successful send, once; nullopt when there is none. Safe from any
  // thread.
  std::optional<SentChatCapture> take_sent_capture();

 private:
  std::shared_ptr<LineAdapter> inner_;
  std::mutex mutex_;
  std::optional<SentChatCapture> captured_;  // the latest capture, until a send uses it
  std::optional<SentChatCapture> sent_;
};

}  // namespace pemble
